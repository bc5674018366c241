/*
 * Turns the library's data into text: UTF-16 to UTF-8 and back, result codes to English, and
 * values to JSON. The code functions build on each other: CodeText joins Hex and CodeName,
 * CodeName passes one range on to DownloadStateName, and RunResultName and QueryFailure fall back
 * on the general names for what they do not word themselves. Json appends to one string as its
 * methods are called, with a stack of flags, one per open level, that places the commas.
 */
#include "host_text.h"

#include <cstdio>

#include "kfp_urls.h"

namespace kfphost {

// Reads up to the first null or cap units, whichever comes first, so a full buffer without a null
// is fine. A null pointer gives an empty string.
std::string Utf8(const KFP_WCHAR* text, size_t cap) {
  std::string out;
  if (text == nullptr) return out;
  for (size_t i = 0; i < cap && text[i] != 0; ++i) {
    uint32_t c = text[i];
    // The i + 1 < cap test comes before the look at the next unit, so a pair cut by the end of the
    // buffer is not read past it; its first half then becomes U+FFFD.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < cap && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // Each half carries 10 bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;  // a lone surrogate
    }
    // The limits are the most that 7, 11 and 16 bits hold, for one, two and three bytes; 0x1F600
    // takes four, F0 9F 98 80.
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::u16string Utf16(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    uint32_t c = 0xFFFD;
    // The default for a byte that starts no whole sequence: U+FFFD for that byte alone, and one
    // step on, so the loop always ends. E2 82 at the end of the text gives two of them.
    size_t n = 1;
    if (b < 0x80) {
      c = b;
    } else if ((b >> 5) == 6 && i + 1 < s.size()) {
      // The masks also drop the sign bits that a negative char brings along when it is widened.
      c = ((b & 0x1F) << 6) | (s[i + 1] & 0x3F);
      n = 2;
    } else if ((b >> 4) == 14 && i + 2 < s.size()) {
      c = ((b & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
      n = 3;
    } else if ((b >> 3) == 30 && i + 3 < s.size()) {
      c = ((b & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) |
          (s[i + 3] & 0x3F);
      n = 4;
    }
    i += n;
    if (c >= 0x10000) {
      // The way back from Utf8: 0x1F600 less 0x10000 is 0xF600, whose upper part 0x3D gives D83D
      // and whose lower 10 bits, 0x200, give DE00.
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

std::string Hex(uint32_t code) {
  // The longest text, 0xFFFFFFFF, takes 11 bytes with its null. There are no leading zeros: 8
  // gives 0x8.
  char buf[16];
  snprintf(buf, sizeof buf, "0x%X", code);
  return buf;
}

std::string CodeName(uint32_t code) {
  switch (code) {
    case KFP_OK: return "success";
    case KFP_PREIDX_DOWNLOADED: return "pre-index downloaded";
    case KFP_CANCELLED: return "cancelled";
    case KFP_NO_ITEMS: return "no items";
    case KFP_ERR_GENERAL: return "general failure (machine not supported?)";
    case KFP_ERR_BUFFER_TOO_SMALL: return "buffer too small";
    case KFP_ERR_DEPENDENCY_MISSING: return "a selected item depends on an item not in the list";
    case KFP_ERR_FLASH_TOOL_MISSING: return "a BIOS item needs the flash tool, which is missing";
    case KFP_ERR_INDEX_FETCH: return "the index could not be fetched";
    case KFP_ERR_BAD_ARGUMENT: return "bad argument";
    case KFP_ERR_RUN_PENDING: return "a run is pending";
    case KFP_ERR_ITEM_NOT_IN_LIST: return "a selected item is not in the list";
    case KFP_ERR_SELFUPDATE_NOT_SELECTED: return "the client's own update must be selected too";
    case KFP_ERR_RUNNING_THIS_SESSION: return "another run is active in this logon session";
    case KFP_ERR_RUNNING_OTHER_SESSION: return "another run is active in another logon session";
    case KFP_ERR_DISK_FULL: return "not enough free disk space";
    case KFP_ERR_EMPTY_DESTPATH: return "a selected item has no package path";
    case KFP_ERR_BATTERY_LOW: return "battery too low";
    case KFP_ERR_PACKAGE_SIGNATURE: return "a package failed its signature check";
    case KFP_ERR_INDEX_UNWRAP: return "the index could not be deciphered or unpacked";
    default: break;
  }
  // Any low byte passes the mask, so 0x80000000 to 0x800000FF count as download states. The switch
  // above goes first, and a state without a text of its own still gets "download state".
  if ((code & 0xFFFFFF00u) == 0x80000000u) return DownloadStateName(code);
  return "unknown code";
}

std::string CodeText(uint32_t code) { return Hex(code) + " (" + CodeName(code) + ")"; }

std::string QueryFailure(uint32_t code, const std::string& server) {
  if (code == KFP_ERR_INDEX_FETCH) {
    // Asked first, because a placeholder address calls for other settings, while the text below
    // sends the reader to the server or the trace. An empty server leaves out the "from" part.
    if (!server.empty() && kfpcli::IsPlaceholderHost(kfpcli::UrlHost(server)))
      return "the index could not be fetched: the settings name a placeholder server, " + server +
             " (kfp-publish init writes settings with the real addresses)";
    return "the index could not be fetched" + (server.empty() ? std::string() : " from " + server) +
           ": the update server cannot be reached, or has no index for this model (kfpdebug "
           "in the data folder traces why)";
  }
  if (code == KFP_ERR_INDEX_UNWRAP)
    return "the index was refused: it could not be deciphered, unpacked or verified with the "
           "keys of the settings";
  return "the query failed: " + CodeText(code);
}

std::string DownloadStateName(uint32_t code) {
  switch (code) {
    case HTTPDOWNLOAD_ERROR_BAD_URL: return "download: bad address";
    case HTTPDOWNLOAD_ERROR_THREAD: return "download: no worker thread";
    case HTTPDOWNLOAD_ERROR_OPEN: return "download: no internet session";
    case HTTPDOWNLOAD_ERROR_CONNECT: return "download: cannot connect";
    case HTTPDOWNLOAD_ERROR_CALLBACK: return "download: callback failed";
    case HTTPDOWNLOAD_ERROR_REQUEST: return "download: request failed";
    case HTTPDOWNLOAD_ERROR_STATUS:
      return "download: the server has no such file (or skipped today)";
    case HTTPDOWNLOAD_ERROR_ABORTED: return "download: aborted";
    case HTTPDOWNLOAD_ERROR_CREATE_FILE: return "download: cannot create the file";
    case HTTPDOWNLOAD_ERROR_WRITE: return "download: cannot write the file";
    case HTTPDOWNLOAD_ERROR_ARGUMENT: return "download: bad argument";
    case HTTPDOWNLOAD_ERROR_NO_DATA: return "download: no data";
    case HTTPDOWNLOAD_ERROR_INCOMPLETE: return "download: incomplete";
    default: return "download state";
  }
}

std::string RunResultName(uint32_t code) {
  // Two flags about the items, 0x80 and 0x40, ride on the run's result and are split off before
  // the base is named. 0x81 is base 1 with 0x80: "worked through, an item failed"; 0x42 gives
  // "restart needed to go on, items verified".
  const uint32_t bits = code & 0xC0u;
  const uint32_t base = code & ~0xC0u;
  std::string name;
  switch (base) {
    case 1: name = "worked through"; break;
    case 2: name = "restart needed to go on"; break;
    case 4: name = "shutdown needed to go on"; break;
    case 8: name = "cancelled"; break;
    case 0x20: name = "the client's own update was started"; break;
    case 0x100: name = "UEFI BIOS update staged"; break;
    default: name = CodeName(base); break;
  }
  // These codes are named whole, so bits 0x40 and 0x80 in the first two are not read as item
  // flags.
  if (code == KFP_NO_ITEMS || code == KFP_ERR_BATTERY_LOW || (code >= 0x70001000u && bits == 0))
    return CodeName(code);
  // With both flags set the failure wins: 0xC1 says nothing of verified items.
  if (bits & 0x80u) name += ", an item failed";
  else if (bits & 0x40u) name += ", items verified";
  return name;
}

const char* ItemTypeName(uint8_t type) {
  switch (type) {
    case KFP_TYPE_BIOS: return "BIOS";
    case KFP_TYPE_DRIVER: return "driver";
    case KFP_TYPE_AP: return "application";
    case KFP_TYPE_HOTFIX: return "hotfix";
    default: return "other";
  }
}

// ---- JSON -----------------------------------------------------------------

namespace {
std::string Quote(const std::string& s) {
  std::string out = "\"";
  // Unsigned, so that bytes from 0x80 up, the parts of UTF-8 sequences, are not negative and taken
  // for control characters below. They go out unchanged, so the input has to be UTF-8 already.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}
}  // namespace

// Runs before each value. The top of first_ says whether the open level is still empty; if not, a
// comma comes first. Array elements pass a null key and get the comma alone.
void Json::Key(const char* key) {
  if (!first_.back()) out_ += ",";
  first_.back() = false;
  if (key != nullptr) out_ += Quote(key) + ":";
}

Json& Json::BeginObject(const char* key) {
  // Key comes before the push, as the object itself is an element of the level around it. Num("a",
  // 1) and Num("b", 2) inside then give {"a":1,"b":2}.
  Key(key);
  out_ += "{";
  first_.push_back(true);
  return *this;
}
Json& Json::EndObject() {
  out_ += "}";
  // Back to the outer level, whose flag Key has already cleared, so the next value there gets its
  // comma. Nothing checks that ends match begins; the caller keeps them paired.
  first_.pop_back();
  return *this;
}
Json& Json::BeginArray(const char* key) {
  Key(key);
  out_ += "[";
  first_.push_back(true);
  return *this;
}
Json& Json::EndArray() {
  out_ += "]";
  first_.pop_back();
  return *this;
}
Json& Json::Str(const char* key, const std::string& value) {
  Key(key);
  out_ += Quote(value);
  return *this;
}
// 64 bits wide, so that a uint32_t code stays positive: 0x80000005 is written as 2147483653.
Json& Json::Num(const char* key, int64_t value) {
  Key(key);
  out_ += std::to_string(value);
  return *this;
}
Json& Json::Bool(const char* key, bool value) {
  Key(key);
  out_ += value ? "true" : "false";
  return *this;
}
Json& Json::Null(const char* key) {
  Key(key);
  out_ += "null";
  return *this;
}

}  // namespace kfphost
