#include "diag/history.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "state/module.h"
#include "base/format.h"
#include "base/text.h"
#include "diag/trace.h"
#include "platform/platform.h"
#include "platform/xml.h"

namespace kfp {
namespace {

constexpr size_t kLineLimit = 4096;  // characters of one formatted entry line, NUL included
constexpr uint32_t kFlagOffset = 26;
constexpr char16_t kHeaderBusy[] = u"<logs sync=\"1\">\r\n";
constexpr char16_t kHeaderPrefix[] = u"<logs sync=\"";
constexpr char16_t kClosing[] = u"</logs>\r\n";
constexpr char16_t kEntryEnd[] = u"</log>\r\n";
constexpr size_t kClosingBytes = 18;
constexpr size_t kHeaderBytes = 2 + 17 * 2;  // mark + first line
// A second writer (another process) holds the file only for the few writes
// of one entry; 40 x 50 ms bounds the wait at about 2 s.
constexpr int kOpenAttempts = 40;
constexpr uint32_t kOpenRetryMs = 50;

size_t Units(const char16_t* s) { return s == nullptr ? 0 : StrLen(s); }

// A character XML does not allow: a lone surrogate, a control character
// other than tab, CR and LF, U+FFFE and U+FFFF. The writer replaces them,
// the reader repairs a log that holds them.
bool IsBadUnit(const char16_t* text, size_t n, size_t* i) {
  const char16_t c = text[*i];
  if (c >= 0xD800 && c <= 0xDBFF && *i + 1 < n && text[*i + 1] >= 0xDC00 &&
      text[*i + 1] <= 0xDFFF) {
    ++*i;  // a whole pair
    return false;
  }
  return (c < 0x20 && c != u'\t' && c != u'\r' && c != u'\n') || (c >= 0xD800 && c <= 0xDFFF) ||
         c == 0xFFFE || c == 0xFFFF;
}

// Characters XML 1.0 cannot hold even as a reference become U+FFFD; CR, LF
// and tab become references so that an entry stays on one line and the
// reader's normalisation of attribute values does not turn them to blanks.
void AppendEscaped(u16string* out, const char16_t* text) {
  const size_t n = Units(text);
  for (size_t i = 0; i < n; ++i) {
    char16_t c = text[i];
    switch (c) {
      case u'&': *out += u"&amp;"; continue;
      case u'<': *out += u"&lt;"; continue;
      case u'>': *out += u"&gt;"; continue;
      case u'"': *out += u"&quot;"; continue;
      case u'\'': *out += u"&apos;"; continue;
      case u'\r': *out += u"&#13;"; continue;
      case u'\n': *out += u"&#10;"; continue;
      case u'\t': *out += u"&#9;"; continue;
      default: break;
    }
    const size_t at = i;
    if (IsBadUnit(text, n, &i)) {
      *out += u'\uFFFD';
      continue;
    }
    out->append(text + at, i - at + 1);
  }
}

// The escaped text cut to at most `limit` units, never inside a reference
// or a surrogate pair.
u16string EscapedCut(const char16_t* text, size_t limit) {
  u16string all;
  AppendEscaped(&all, text);
  if (all.size() <= limit) return all;
  size_t cut = limit;
  size_t amp = all.rfind(u'&', cut);
  if (amp != u16string::npos && all.find(u';', amp) >= cut) cut = amp;
  if (cut > 0 && all[cut - 1] >= 0xD800 && all[cut - 1] <= 0xDBFF) --cut;
  all.resize(cut);
  return all;
}

u16string ComposeLine(int32_t time, uint32_t result, uint32_t type, const u16string& name,
                      const u16string& version, uint32_t severity, const u16string& text) {
  return StrW(
      u"<log time=\"%d\" status=\"%d\" type=\"%d\" name=\"%s\" version=\"%s\" "
      u"severity=\"%d\"> %s </log>",
      time, result != 0 ? 1 : 0, static_cast<int>(type & 0xFF), name.c_str(), version.c_str(),
      static_cast<int>(severity & 0xFF), text.c_str());
}

int32_t NowLow32() {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(secs)));
}

SysError OpenForWriting(const u16string& path, std::unique_ptr<File>* file) {
  SysError e;
  for (int attempt = 0;; ++attempt) {
    e = Sys().files->OpenFile(path, FileAccess::kReadWrite, FileDisposition::kOpenAlways,
                              kShareRead, file);
    if (e.ok() || e.code != kErrSharingViolation || attempt + 1 >= kOpenAttempts) return e;
    Sys().process->Sleep(kOpenRetryMs);
  }
}

bool ReadAll(File* file, uint64_t size, std::vector<uint8_t>* bytes) {
  bytes->assign(static_cast<size_t>(size), 0);
  size_t got = 0;
  while (got < bytes->size()) {
    size_t done = 0;
    if (!file->Seek(static_cast<int64_t>(got)).ok() ||
        !file->Read(bytes->data() + got, bytes->size() - got, &done).ok() || done == 0)
      return false;
    got += done;
  }
  return true;
}

bool UnitsAt(const std::vector<uint8_t>& bytes, size_t offset, const char16_t* text) {
  const size_t n = StrLen(text);
  if (offset + n * 2 > bytes.size()) return false;
  for (size_t i = 0; i < n; ++i) {
    char16_t c = static_cast<char16_t>(bytes[offset + 2 * i] | (bytes[offset + 2 * i + 1] << 8));
    if (c != text[i]) return false;
  }
  return true;
}

// Where the next entry goes in an existing file: at its closing line when
// that is the last 18 bytes; else after the last complete entry line, or
// after the first line. -1 when the file has no usable first line (it is
// then written anew).
int64_t AppendPosition(File* file, uint64_t size) {
  if (size >= kHeaderBytes + kClosingBytes) {
    std::vector<uint8_t> tail(kClosingBytes);
    size_t done = 0;
    if (file->Seek(static_cast<int64_t>(size - kClosingBytes)).ok() &&
        file->Read(tail.data(), tail.size(), &done).ok() && done == tail.size() &&
        UnitsAt(tail, 0, kClosing))
      return static_cast<int64_t>(size - kClosingBytes);
  }
  std::vector<uint8_t> bytes;
  if (!ReadAll(file, size, &bytes)) return -1;
  if (bytes.size() < kHeaderBytes || bytes[0] != 0xFF || bytes[1] != 0xFE ||
      !UnitsAt(bytes, 2, kHeaderPrefix) || !UnitsAt(bytes, kHeaderBytes - 8, u"\">\r\n"))
    return -1;
  const size_t end_bytes = StrLen(kEntryEnd) * 2;
  for (size_t at = (bytes.size() & ~static_cast<size_t>(1)); at >= kHeaderBytes + end_bytes;
       at -= 2) {
    if (UnitsAt(bytes, at - end_bytes, kEntryEnd)) return static_cast<int64_t>(at);
  }
  return static_cast<int64_t>(kHeaderBytes);
}

std::vector<uint8_t> Utf16Bytes(const u16string& text) {
  std::vector<uint8_t> bytes(text.size() * 2);
  for (size_t i = 0; i < text.size(); ++i) {
    bytes[2 * i] = static_cast<uint8_t>(text[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
  }
  return bytes;
}

bool WriteAt(File* file, uint64_t offset, const uint8_t* bytes, size_t size) {
  return file->Seek(static_cast<int64_t>(offset)).ok() && file->Write(bytes, size).ok();
}

bool WriteFlag(File* file, char flag) {
  return WriteAt(file, kFlagOffset, reinterpret_cast<const uint8_t*>(&flag), 1);
}

// Ends the file at `size` again: what a failed write added goes.
void CutBackTo(File* file, uint64_t size) {
  if (file->Seek(static_cast<int64_t>(size)).ok()) file->Truncate();
}

// Puts `bytes` (an entry and the closing line) at `at` of a file of `size`
// bytes in one write, so that a writer killed at any point leaves the old
// file or the new one. A write that fails part-way (a full disk) may have
// overwritten the closing line: it is put back, which needs no room on the
// disk since those bytes were there before, and what the write added goes.
bool PlaceAt(File* file, uint64_t size, uint64_t at, const std::vector<uint8_t>& bytes) {
  if (WriteAt(file, at, bytes.data(), bytes.size())) {
    if (at + bytes.size() < size) CutBackTo(file, at + bytes.size());
    return true;
  }
  if (at == 0) {
    CutBackTo(file, 0);
    return false;
  }
  const std::vector<uint8_t> closing = Utf16Bytes(kClosing);
  WriteAt(file, at, closing.data(), closing.size());
  CutBackTo(file, at + closing.size());
  return false;
}

// Steps shared by both writers; false when the file could not be opened.
// A write that fails (a full disk) leaves the file as it was, with every
// earlier entry readable; the entry is then lost.
bool AppendEntry(const u16string& path, int32_t time, uint32_t result, const char16_t* description,
                 uint32_t type, const char16_t* name, const char16_t* version, uint32_t severity) {
  std::unique_ptr<File> file;
  if (!OpenForWriting(path, &file).ok() || !file) return false;
  uint64_t size = 0;
  file->GetSize(&size);
  const int64_t at = size > 0 ? AppendPosition(file.get(), size) : -1;
  u16string text =
      FormatLogLine(time, result, type, name, version, severity, description) + u"\r\n" + kClosing;
  bool written = false;
  if (at >= 0) {
    if (!WriteFlag(file.get(), '1')) return true;  // nothing changed
    written = PlaceAt(file.get(), size, static_cast<uint64_t>(at), Utf16Bytes(text));
  } else {
    // New, or nothing of it is usable: start the file anew.
    char mark[8];
    FormatA(mark, sizeof mark, "%C%C", 255, 254);
    std::vector<uint8_t> bytes(mark, mark + 2);
    const std::vector<uint8_t> rest = Utf16Bytes(kHeaderBusy + text);
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    written = PlaceAt(file.get(), size, 0, bytes);
  }
  if (!written) Dbg_Print("WriteLog: the entry could not be written\n");
  WriteFlag(file.get(), '0');
  file->Flush();
  return true;
}

}  // namespace

u16string FormatLogLine(int32_t time, uint32_t result, uint32_t type, const char16_t* name,
                        const char16_t* version, uint32_t severity, const char16_t* description) {
  const char16_t* n = name != nullptr ? name : u"(null)";
  const char16_t* v = version != nullptr ? version : u"(null)";
  const char16_t* d = description != nullptr ? description : u"(null)";
  const size_t max_units = kLineLimit - 1;
  u16string en = EscapedCut(n, max_units), ev = EscapedCut(v, max_units);
  const size_t frame = ComposeLine(time, result, type, u"", u"", severity, u"").size();
  // The limit cuts the description first, then the version and the name,
  // so that the line always ends with its closing tag and keeps some of
  // every text.
  const size_t room = max_units - frame;
  u16string ed = EscapedCut(d, max_units);
  if (en.size() + ev.size() + ed.size() > room) {
    const size_t keep_d = std::min<size_t>(ed.size(), room / 3);
    if (en.size() + ev.size() + keep_d > room) {
      ev = EscapedCut(v, std::min<size_t>(ev.size(), room / 12));
      en = EscapedCut(n, std::min<size_t>(en.size(), room - ev.size() - keep_d));
    }
    ed = EscapedCut(d, room - en.size() - ev.size());
  }
  return ComposeLine(time, result, type, en, ev, severity, ed);
}

void WriteLog(uint32_t result, uint32_t log_changed_msg, const char16_t* description, uint32_t type,
              const char16_t* name, const char16_t* version, uint32_t severity) {
  WriteLogAt(NowLow32(), result, log_changed_msg, description, type, name, version, severity);
}

void WriteLogAt(int32_t time, uint32_t result, uint32_t log_changed_msg,
                const char16_t* description, uint32_t type, const char16_t* name,
                const char16_t* version, uint32_t severity) {
  Dbg_Print("WriteLog\n");
  const u16string path = DataFile(u"log.xml");
  Dbg_LogTrack(StrA("Title = %S, Version = %S, Result = %s, Description = %S\n", name, version,
                    result != 0 ? "Succeeded" : "Failed", description)
                   .c_str());
  const bool written = AppendEntry(path, time, result, description, type, name, version, severity);
  DropParsedLog();
  if (!written) return;
  Dbg_Print("Send HWND_BROADCAST PostMessage\n");
  Sys().ui->PostMessage(kBroadcastWindow, log_changed_msg, 0, 0);
  Sys().process->Sleep(500);
}

void WriteLog2(uint32_t result, uint32_t /*log_changed_msg*/, const char16_t* description,
               uint32_t type, const char16_t* name, const char16_t* version, uint32_t severity) {
  Dbg_Print("WriteLog2\n");
  if (!AppendEntry(DataFile(u"log2.xml"), NowLow32(), result, description, type, name, version,
                   severity))
    return;
  Sys().process->Sleep(2000);
}

namespace {

bool IsKnownAttribute(const u16string& name) {
  static const char16_t* const kKnown[] = {u"time", u"status",  u"type",
                                           u"name", u"version", u"severity"};
  for (const char16_t* k : kKnown) {
    if (EqualsNoCase(name, k)) return true;
  }
  return false;
}

// Leading decimal number as the C library's wtoi reads it (blanks, sign,
// digits); anything else reads as 0. Out of range values stop at the limit.
int32_t DecimalOf(const u16string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i] - u'0');
    if (value > 0x80000000LL) value = 0x80000000LL;
  }
  if (negative) value = -value;
  if (value > 0x7FFFFFFFLL) value = 0x7FFFFFFFLL;
  return static_cast<int32_t>(value);
}

// Unknown attributes are traced and make the child invalid.
bool HasOnlyKnownAttributes(const XmlNode& node) {
  bool known = true;
  for (const XmlAttribute& a : node.attributes) {
    if (!IsKnownAttribute(a.name)) {
      Dbg_PrintW(u"blInvalidFormat - %s\n", a.name.c_str());
      known = false;
    }
  }
  return known;
}

bool CountsAsEntry(const XmlNode& node) {
  if (!node.IsElement()) return false;
  bool time = false, status = false, name = false, version = false, severity = false;
  for (const XmlAttribute& a : node.attributes) {
    const bool filled = !a.value.empty();
    if (EqualsNoCase(a.name, u"time")) time = filled;
    else if (EqualsNoCase(a.name, u"status")) status = filled;
    else if (EqualsNoCase(a.name, u"name")) name = filled;
    else if (EqualsNoCase(a.name, u"version")) version = filled;
    else if (EqualsNoCase(a.name, u"severity")) severity = filled;
  }
  if (!HasOnlyKnownAttributes(node)) return false;
  return time && status && name && version && severity && !node.Text().empty();
}

// Fills `item` from the child; true when the child is a valid entry.
bool ReadsAsItem(const XmlNode& node, LOG_ITEM* item) {
  memset(item, 0, sizeof *item);
  item->Type = 255;
  if (!node.IsElement()) return false;
  CopyCut(item->Description, 256, node.Text());
  bool status = false;
  for (const XmlAttribute& a : node.attributes) {
    if (EqualsNoCase(a.name, u"time")) {
      item->Time = static_cast<uint32_t>(DecimalOf(a.value));
    } else if (EqualsNoCase(a.name, u"type")) {
      item->Type = static_cast<uint8_t>(DecimalOf(a.value));
    } else if (EqualsNoCase(a.name, u"severity")) {
      item->Severity = static_cast<uint8_t>(DecimalOf(a.value));
    } else if (EqualsNoCase(a.name, u"status")) {
      item->Success = static_cast<uint32_t>(DecimalOf(a.value));
      status = true;
    } else if (EqualsNoCase(a.name, u"name")) {
      CopyCut(item->Name, 256, a.value);
    } else if (EqualsNoCase(a.name, u"version")) {
      CopyCut(item->Version, 64, a.value);
    }
  }
  if (!HasOnlyKnownAttributes(node)) return false;
  return status && item->Time != 0 && item->Name[0] != 0 && item->Version[0] != 0 &&
         item->Description[0] != 0;
}

// The log as UTF-16 text with every character XML does not allow read as
// U+FFFD, when the file holds any (another writer or an edit put them
// there: this library never writes them). False when there is nothing to
// repair or the file cannot be read.
bool RepairedLog(const u16string& path, u16string* text) {
  constexpr uint64_t kMostRepaired = 64ull << 20;
  std::unique_ptr<File> file;
  uint64_t size = 0;
  if (!Sys()
           .files
           ->OpenFile(path, FileAccess::kRead, FileDisposition::kOpenExisting,
                      kShareRead | kShareWrite, &file)
           .ok() ||
      !file || !file->GetSize(&size).ok() || size < 2 || size > kMostRepaired)
    return false;
  std::vector<uint8_t> bytes;
  if (!ReadAll(file.get(), size, &bytes) || bytes[0] != 0xFF || bytes[1] != 0xFE) return false;
  bool changed = (bytes.size() % 2) != 0;  // a unit cut in half is dropped
  text->resize((bytes.size() - 2) / 2);
  for (size_t i = 0; i < text->size(); ++i)
    (*text)[i] = static_cast<char16_t>(bytes[2 + 2 * i] | (bytes[3 + 2 * i] << 8));
  char16_t* units = &(*text)[0];
  for (size_t i = 0; i < text->size(); ++i) {
    const size_t at = i;
    if (IsBadUnit(units, text->size(), &i)) {
      units[at] = 0xFFFD;
      changed = true;
    }
  }
  return changed;
}

}  // namespace

// Loads log.xml for `who` (the export's name in the traces): 0 with `root`
// filled, -1 when there is no file, else the failure code (traced).
int LoadLog(const char* who, XmlNode* root) {
  const u16string path = DataFile(u"log.xml");
  uint32_t attributes = 0;
  if (!Sys().files->GetAttributes(path, &attributes) || (attributes & kAttrDirectory) != 0)
    return -1;
  XmlParseError error;
  int code = 0;
  switch (Sys().xml->LoadFile(path, root, &error)) {
    case XmlLoad::kOk:
      if (root->name != u"logs") {
        code = 3;
      } else if (!root->HasChildNodes()) {
        code = 4;
      }
      break;
    case XmlLoad::kNoParser:
      Dbg_Print("%s - Error co-creating IXMLDOMDocument", who);
      code = 1;
      break;
    case XmlLoad::kNotLoaded:
      Dbg_Print("%s - XML Parsing Error 0x%.8X on line %d, position %d\r\n", who, error.code,
                error.line, error.position);
      Dbg_PrintW(u"%S - Reason : %s\r\n", who, error.reason.c_str());
      code = 2;
      {
        // One bad character must not hide every entry: read the rest.
        u16string repaired;
        if (RepairedLog(path, &repaired) &&
            Sys().xml->LoadText(repaired, root, &error) == XmlLoad::kOk) {
          Dbg_Print("%s - characters XML does not allow read as U+FFFD\n", who);
          code = root->name != u"logs" ? 3 : !root->HasChildNodes() ? 4 : 0;
        }
      }
      break;
  }
  if (code != 0) Dbg_Print("%s - Failed: %d\n", who, code);
  return code;
}

namespace {

// Runs `work` on a thread of its own and waits for it; false when no
// thread could be made.
template <typename Work>
bool OnWorkerThread(Work work) {
  try {
    std::thread worker([&work] {
      try {
        work();
      } catch (...) {
        // out of memory: the reader reports what it has
      }
    });
    worker.join();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// The entry a writer noted before writing it, under the library's key:
// "<time>|<status>|<type>|<severity>|<version>|<name>".
constexpr const char16_t* kPendingEntry = u"LogPending";

u16string PendingText(int32_t time, uint32_t result, uint32_t type, uint32_t severity,
                      const char16_t* name, const char16_t* version) {
  return StrW(u"%d|%d|%d|%d|%s|%s", time, result != 0 ? 1 : 0, static_cast<int>(type & 0xFF),
              static_cast<int>(severity & 0xFF), version != nullptr ? version : u"(null)",
              name != nullptr ? name : u"(null)");
}

std::unique_ptr<RegKey> LibraryKey(bool write) {
  std::unique_ptr<RegKey> key;
  if (!Sys()
           .registry->OpenKey(RegRoot::kLocalMachine, kRegistryKey, RegView::k32, write, &key)
           .ok())
    key.reset();
  return key;
}

u16string ReadPending() {
  std::unique_ptr<RegKey> key = LibraryKey(false);
  uint32_t kind = 0;
  std::vector<uint8_t> data;
  if (!key || !key->QueryValue(kPendingEntry, &kind, &data).ok() || kind != kRegSz) return {};
  u16string text;
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (c == 0) break;
    text += c;
  }
  return text;
}

// True when log.xml holds an entry with this time, status, name and
// version.
bool LogHolds(int32_t time, uint32_t result, const char16_t* name, const char16_t* version) {
  bool found = false;
  OnWorkerThread([&] {
    XmlNode root;
    XmlParseError error;
    if (Sys().xml->LoadFile(DataFile(u"log.xml"), &root, &error) != XmlLoad::kOk) return;
    const u16string want_time = StrW(u"%d", time);
    const u16string want_status = result != 0 ? u"1" : u"0";
    const u16string want_name = name != nullptr ? name : u"(null)";
    const u16string want_version = version != nullptr ? version : u"(null)";
    for (const XmlNode& child : root.children) {
      if (!child.IsElement()) continue;
      int matched = 0;
      for (const XmlAttribute& a : child.attributes) {
        if ((EqualsNoCase(a.name, u"time") && a.value == want_time) ||
            (EqualsNoCase(a.name, u"status") && a.value == want_status) ||
            (EqualsNoCase(a.name, u"name") && a.value == want_name) ||
            (EqualsNoCase(a.name, u"version") && a.value == want_version))
          ++matched;
      }
      if (matched == 4) {
        found = true;
        return;
      }
    }
  });
  return found;
}

// log.xml as last parsed, kept while the file keeps its stamp (identity,
// size, last-write time), so that a host listing the history one entry at
// a time parses it once. Every writer changes the size when it adds an
// entry; a write through the library also drops it. Only documents that
// parsed are kept: a failure is read (and traced) anew every time.
class ParsedLog {
 public:
  // Answers from the kept document when the file still has its stamp;
  // false when it must be parsed.
  template <typename Answer>
  bool Use(const FileStamp& now, Answer answer) {
    std::lock_guard<std::mutex> hold(lock_);
    if (root_ == nullptr || now != stamp_) return false;
    answer(*this);
    return true;
  }

  // Keeps `root`, parsed from the file that had `before` when the load
  // began, if the file still has that stamp now.
  void Keep(const u16string& path, const FileStamp& before, std::unique_ptr<XmlNode> root) {
    FileStamp after;
    if (!Sys().files->GetFileStamp(path, &after).ok() || after != before) return;
    std::lock_guard<std::mutex> hold(lock_);
    root_ = std::move(root);
    stamp_ = before;
    counted_ = listed_ = false;
    items_.clear();
  }

  void Drop() {
    std::lock_guard<std::mutex> hold(lock_);
    root_.reset();
    items_.clear();
    items_.shrink_to_fit();
  }

  // Under the lock (from Use). With the trace on, the rules walk the
  // document again so that their trace lines come as from a fresh parse.
  uint32_t Count() {
    if (TraceOn()) return CountLogEntries(*root_);
    if (!counted_) {
      count_ = CountLogEntries(*root_);
      counted_ = true;
    }
    return count_;
  }
  bool Item(uint32_t index, LOG_ITEM* item) {
    if (TraceOn()) return FindLogItem(*root_, index, item);
    if (!listed_) {
      LOG_ITEM scratch;
      for (uint32_t c = 0; c < root_->children.size(); ++c) {
        if (ReadsAsItem(root_->children[c], &scratch)) items_.push_back(c);
      }
      listed_ = true;
    }
    return index < items_.size() && ReadsAsItem(root_->children[items_[index]], item);
  }

 private:
  std::mutex lock_;
  std::unique_ptr<XmlNode> root_;
  FileStamp stamp_;
  bool counted_ = false, listed_ = false;
  uint32_t count_ = 0;
  std::vector<uint32_t> items_;  // the children that are valid items, in order
};

ParsedLog& Parsed() {
  static ParsedLog* parsed = new ParsedLog;  // outlives every caller's thread
  return *parsed;
}

// Parses log.xml on a thread of its own, as the readers do, and keeps the
// document when it loaded; `work` gets the root (null when the load
// failed). False when no thread could be made.
template <typename Work>
bool ParseLog(const char* who, Work work) {
  return OnWorkerThread([&] {
    const u16string path = DataFile(u"log.xml");
    FileStamp before;
    const bool stamped = Sys().files->GetFileStamp(path, &before).ok();
    std::unique_ptr<XmlNode> root(new XmlNode);
    if (LoadLog(who, root.get()) != 0) {
      work(nullptr);
      return;
    }
    work(root.get());
    if (stamped) Parsed().Keep(path, before, std::move(root));
  });
}

bool StampOfLog(FileStamp* stamp) {
  if (Sys().files->GetFileStamp(DataFile(u"log.xml"), stamp).ok()) return true;
  Parsed().Drop();
  return false;
}

}  // namespace

void WriteLogOnce(uint32_t result, uint32_t log_changed_msg, const char16_t* description,
                  uint32_t type, const char16_t* name, const char16_t* version, uint32_t severity,
                  bool also_log2) {
  const u16string pending = ReadPending();
  const size_t bar = pending.find(u'|');
  if (bar != u16string::npos) {
    const int32_t time = static_cast<int32_t>(DecimalOf(pending.substr(0, bar)));
    if (pending == PendingText(time, result, type, severity, name, version) &&
        LogHolds(time, result, name, version)) {
      Dbg_PrintW(u"WriteLog: the entry of %s was written before\n",
                 name != nullptr ? name : u"(null)");
      return;
    }
  }
  const int32_t time = NowLow32();
  if (std::unique_ptr<RegKey> key = LibraryKey(true)) {
    const u16string text = PendingText(time, result, type, severity, name, version);
    key->SetValue(kPendingEntry, kRegSz, text.c_str(), (text.size() + 1) * sizeof(char16_t));
  }
  WriteLogAt(time, result, log_changed_msg, description, type, name, version, severity);
  if (also_log2) {
    Dbg_Print("WriteLog2\n");
    if (AppendEntry(DataFile(u"log2.xml"), time, result, description, type, name, version,
                    severity))
      Sys().process->Sleep(2000);
  }
}

void DropParsedLog() { Parsed().Drop(); }

void LogEntryCommitted() {
  if (std::unique_ptr<RegKey> key = LibraryKey(true)) key->DeleteValue(kPendingEntry);
}

uint32_t CountLogEntries(const XmlNode& root) {
  uint32_t count = 0;
  for (const XmlNode& child : root.children) {
    if (CountsAsEntry(child)) ++count;
  }
  return count;
}

bool FindLogItem(const XmlNode& root, uint32_t index, LOG_ITEM* item) {
  uint32_t number = 0;
  for (const XmlNode& child : root.children) {
    if (!ReadsAsItem(child, item)) continue;
    if (number == index) return true;
    ++number;
  }
  return false;
}

uint32_t GetLogCount() {
  uint32_t count = 0;
  FileStamp stamp;
  const bool kept =
      StampOfLog(&stamp) && Parsed().Use(stamp, [&count](ParsedLog& log) { count = log.Count(); });
  const bool ran = kept || ParseLog("GetLogCount", [&count](const XmlNode* root) {
                     if (root != nullptr) count = CountLogEntries(*root);
                   });
  if (!ran) {
    Dbg_Print("Failed to create a thread to get log count!\n");
    return 0;
  }
  Dbg_Print("Log count: %d\n", static_cast<int>(count));
  return count;
}

uint32_t GetLogItem(uint32_t index, LOG_ITEM* item) {
  if (item == nullptr) return KFP_ERR_BAD_ARGUMENT;
  LOG_ITEM found;
  bool ok = false;
  FileStamp stamp;
  const bool kept = StampOfLog(&stamp) &&
                    Parsed().Use(stamp, [&](ParsedLog& log) { ok = log.Item(index, &found); });
  const bool ran = kept || ParseLog("GetLogItem", [&](const XmlNode* root) {
                     if (root != nullptr) ok = FindLogItem(*root, index, &found);
                   });
  if (!ran) {
    Dbg_Print("Failed to create a thread to get log item!\n");
    return KFP_ERR_GENERAL;
  }
  if (!ok) return KFP_ERR_GENERAL;
  *item = found;
  Dbg_Print("Log:\n");
  Dbg_PrintW(u"\t Name: %s\n", item->Name);
  Dbg_PrintW(u"\t Version: %s\n", item->Version);
  Dbg_Print("\t Type: %u\n", static_cast<unsigned>(item->Type));
  Dbg_Print("\t Severity: %u\n", static_cast<unsigned>(item->Severity));
  Dbg_Print("\t Success: %s\n", item->Success != 0 ? "true" : "false");
  Dbg_PrintW(u"\t Description: %s\n", item->Description);
  return KFP_OK;
}

int32_t ClearLogs() {
  DropParsedLog();
  const u16string path = DataFile(u"log.xml");
  for (int look = 0; look < 10; ++look) {
    std::unique_ptr<File> file;
    // Read sharing too, so that a reader parsing the file does not make
    // the deletion fail as "could not be opened".
    if (!Sys()
             .files
             ->OpenFile(path, FileAccess::kRead, FileDisposition::kOpenExisting,
                        kShareRead | kShareWrite, &file)
             .ok() ||
        !file)
      return -1;
    std::vector<uint8_t> head(28, 0);
    size_t done = 0;
    if (!file->Read(head.data(), head.size(), &done).ok()) {
      Dbg_Print("_ClearLogs: failed to read file\n");
    }
    file.reset();
    const bool busy = done == head.size() && head[0] == 0xFF && head[1] == 0xFE &&
                      UnitsAt(head, 2, kHeaderPrefix) && head[26] == '1' && head[27] == 0;
    if (!busy) break;
    Sys().process->Sleep(100);
  }
  return Sys().files->DeleteFile(path).ok() ? 1 : 0;
}

void WriteLogForPatchNotifier(const char* text) {
  if (text == nullptr) return;
  std::string line(text);
  if (line.empty() || line.back() != '\n') line += '\n';
  Dbg_LogTrack(line.c_str());
}

}  // namespace kfp
