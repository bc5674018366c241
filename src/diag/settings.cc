#include "diag/settings.h"

#include <mutex>

#include "state/module.h"
#include "base/text.h"
#include "diag/trace.h"
#include "platform/platform.h"

namespace kfp {
namespace {

std::mutex g_settingsLock;
std::shared_ptr<const DeploymentSettings> g_settings;

// Longest value worth reading: a base64 public key is 392 characters.
constexpr size_t kValueCapacity = 1024;
constexpr uint64_t kMaxLimitMs = 24ull * 60 * 60 * 1000;  // a day

bool IsPrintableAscii(char16_t c) { return c >= 0x20 && c < 0x7F; }

bool AsciiText(const std::u16string& v, size_t min, size_t max, bool blanks, std::string* out) {
  if (v.size() < min || v.size() > max) return false;
  std::string s;
  for (char16_t c : v) {
    if (!IsPrintableAscii(c) || (!blanks && c == u' ')) return false;
    s += static_cast<char>(c);
  }
  *out = s;
  return true;
}

// scheme + host + "/" ... : a host of printable characters without blanks.
bool Address(const std::u16string& v, const char16_t* scheme, bool must_end_with_slash) {
  for (char16_t c : v)
    if (!IsPrintableAscii(c) || c == u' ') return false;
  std::u16string s(scheme);
  if (v.size() < s.size() || !EqualsNoCase(v.substr(0, s.size()), s)) return false;
  size_t host_end = v.find(u'/', s.size());
  if (host_end == s.size()) return false;  // no host
  if (must_end_with_slash) return host_end != std::u16string::npos && v.back() == u'/';
  return v.size() > s.size();
}

int Base64Value(char16_t c) {
  if (c >= u'A' && c <= u'Z') return c - u'A';
  if (c >= u'a' && c <= u'z') return c - u'a' + 26;
  if (c >= u'0' && c <= u'9') return c - u'0' + 52;
  if (c == u'+') return 62;
  if (c == u'/') return 63;
  return -1;
}

// One DER element at `*pos`: tag and content span. Definite lengths only.
bool DerElement(const std::vector<uint8_t>& d, size_t* pos, uint8_t tag, size_t* start,
                size_t* len) {
  size_t p = *pos;
  if (p + 2 > d.size() || d[p] != tag) return false;
  size_t n = d[p + 1];
  p += 2;
  if (n & 0x80) {
    size_t bytes = n & 0x7F;
    if (bytes == 0 || bytes > 2 || p + bytes > d.size()) return false;
    n = 0;
    for (size_t i = 0; i < bytes; ++i) n = (n << 8) | d[p++];
  }
  if (n > d.size() - p) return false;
  *start = p;
  *len = n;
  *pos = p + n;
  return true;
}

void LoadInto(const std::u16string& file, DeploymentSettings* s) {
  uint32_t attributes = 0;
  if (!Sys().files->GetAttributes(file, &attributes) || (attributes & kAttrDirectory) != 0) {
    Dbg_PrintW(u"Settings file %s is missing, nothing verifies or deciphers\n", file.c_str());
    return;
  }
  auto read = [&](const char16_t* key) {
    return Sys().profile->GetString(kSettingsSection, key, u"", file, kValueCapacity);
  };
  // Only the key name is traced: the values are secrets or addresses.
  auto bad = [](const char* key) {
    Dbg_Print("Setting %s is missing or malformed, its users are disabled\n", key);
  };

  std::u16string v = read(u"HttpBase");
  if (Address(v, u"http://", true)) s->http_base = v;
  else bad("HttpBase");
  v = read(u"HttpsBase");
  if (Address(v, u"https://", true)) s->https_base = v;
  else bad("HttpsBase");

  const char16_t* key_names[2] = {u"IndexPublicKey", u"PackagePublicKey"};
  const char* key_labels[2] = {"IndexPublicKey", "PackagePublicKey"};
  for (int i = 0; i < 2; ++i) {
    std::vector<uint8_t> der, modulus;
    if (DecodeBase64(read(key_names[i]), &der) && ParseRsa2048PublicKey(der, &modulus)) {
      s->public_key[i] = der;
      if (i == 0) s->index_modulus = modulus;
    } else {
      bad(key_labels[i]);
    }
  }

  if (!AsciiText(read(u"IndexKey"), 32, 32, true, &s->index_key)) bad("IndexKey");
  if (!AsciiText(read(u"FeedbackKey"), 32, 32, true, &s->feedback_key)) bad("FeedbackKey");
  if (!AsciiText(read(u"Vector"), 16, 16, true, &s->vector)) bad("Vector");

  v = read(u"AnalyticsAddress");
  if (Address(v, u"https://", false) || Address(v, u"http://", false)) s->analytics_address = v;
  else bad("AnalyticsAddress");
  std::string id;
  if (AsciiText(read(u"TrackingId"), 1, 64, false, &id)) s->tracking_id = Widen(id.c_str());
  else bad("TrackingId");

  // Optional: a missing value keeps the default quietly.
  auto milliseconds = [&](const char16_t* key, const char* label, uint32_t* out) {
    std::u16string text = read(key);
    if (text.empty()) return;
    uint64_t v = 0;
    bool ok = text.size() <= 8;
    for (char16_t c : text) {
      if (c < u'0' || c > u'9') ok = false;
      else v = v * 10 + static_cast<uint64_t>(c - u'0');
    }
    if (ok && v >= 1 && v <= kMaxLimitMs) *out = static_cast<uint32_t>(v);
    else Dbg_Print("Setting %s is malformed, its default applies\n", label);
  };
  milliseconds(u"PackageNoProgressMs", "PackageNoProgressMs", &s->package_no_progress_ms);
  milliseconds(u"PackageStallMs", "PackageStallMs", &s->package_stall_ms);
}

}  // namespace

bool DecodeBase64(const std::u16string& text, std::vector<uint8_t>* out) {
  out->clear();
  if (text.empty() || text.size() % 4 != 0) return false;
  size_t pad = 0;
  if (text.back() == u'=') ++pad;
  if (text.size() >= 2 && text[text.size() - 2] == u'=') ++pad;
  uint32_t acc = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    int v;
    if (i >= text.size() - pad) {
      v = 0;
    } else {
      v = Base64Value(text[i]);
      if (v < 0) return false;
    }
    acc = (acc << 6) | static_cast<uint32_t>(v);
    if (i % 4 == 3) {
      out->push_back(static_cast<uint8_t>(acc >> 16));
      out->push_back(static_cast<uint8_t>(acc >> 8));
      out->push_back(static_cast<uint8_t>(acc));
      acc = 0;
    }
  }
  out->resize(out->size() - pad);
  return true;
}

bool ParseRsa2048PublicKey(const std::vector<uint8_t>& der, std::vector<uint8_t>* modulus) {
  static const uint8_t kRsaAlgorithm[] = {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                          0xF7, 0x0D, 0x01, 0x01, 0x01, 0x05, 0x00};
  if (der.size() != 294) return false;
  size_t pos = 0, start = 0, len = 0;
  if (!DerElement(der, &pos, 0x30, &start, &len) || pos != der.size()) return false;
  pos = start;
  if (pos + sizeof(kRsaAlgorithm) > der.size()) return false;
  for (size_t i = 0; i < sizeof(kRsaAlgorithm); ++i)
    if (der[pos + i] != kRsaAlgorithm[i]) return false;
  pos += sizeof(kRsaAlgorithm);
  if (!DerElement(der, &pos, 0x03, &start, &len) || pos != der.size()) return false;
  if (len < 1 || der[start] != 0) return false;  // no unused bits
  pos = start + 1;
  size_t seq_end = start + len;
  if (!DerElement(der, &pos, 0x30, &start, &len) || pos != seq_end) return false;
  pos = start;
  size_t n_start = 0, n_len = 0, e_start = 0, e_len = 0;
  if (!DerElement(der, &pos, 0x02, &n_start, &n_len)) return false;
  if (!DerElement(der, &pos, 0x02, &e_start, &e_len) || pos != seq_end) return false;
  if (n_len != 257 || der[n_start] != 0 || (der[n_start + 1] & 0x80) == 0) return false;
  if (e_len != 3 || der[e_start] != 0x01 || der[e_start + 1] != 0x00 || der[e_start + 2] != 0x01)
    return false;
  modulus->assign(der.begin() + static_cast<std::ptrdiff_t>(n_start + 1),
                  der.begin() + static_cast<std::ptrdiff_t>(n_start + n_len));
  return true;
}

std::shared_ptr<const DeploymentSettings> GetSettings() {
  std::lock_guard<std::mutex> hold(g_settingsLock);
  if (!g_settings) {
    auto s = std::make_shared<DeploymentSettings>();
    LoadInto(ModuleFolder() + kSettingsFileName, s.get());
    g_settings = s;
  }
  return g_settings;
}

void LoadSettingsFrom(const std::u16string& path) {
  auto s = std::make_shared<DeploymentSettings>();
  LoadInto(path, s.get());
  std::lock_guard<std::mutex> hold(g_settingsLock);
  g_settings = s;
}

}  // namespace kfp
