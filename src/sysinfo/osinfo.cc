#include "sysinfo/osinfo.h"

#include <atomic>

#include "base/format.h"
#include "diag/trace.h"
#include "kfpcore.h"
#include "state/module.h"
#include "platform/platform.h"
#include "platform/system.h"
#include "sysinfo/inventory.h"

namespace kfp {

namespace {

// Passed as the default of the profile read, so getting it back means that the key is missing.
constexpr const char16_t* kNotFound = u"NoPainNoGain";

struct NameRow {
  uint32_t major, minor;
  const char16_t* name;
  const char16_t* name64;
};

constexpr NameRow kNames[] = {
    {5, 0, u"Win2K", u"Win2K"},         {5, 1, u"WinXP", u"WinXP(64)"},
    {5, 2, u"Win2003", u"Win2003(64)"}, {6, 0, u"Vista", u"Vista(64)"},
    {6, 1, u"Win7", u"Win7(64)"},       {6, 2, u"Win8", u"Win8(64)"},
    {6, 3, u"Win8_1", u"Win8_1(64)"},   {10, 0, u"Win10", u"Win10(64)"},
};

std::atomic<OsNameFetch> g_osNameFetch{nullptr};

SystemInfo* System() { return Sys().system; }

// The limit counts the terminator, so one character less is kept.
std::u16string Cut(const std::u16string& s) {
  return s.size() < kCatalogueOsNameChars ? s : s.substr(0, kCatalogueOsNameChars - 1);
}

// Asks osname.idx, fetching it again once when the name is missing.
// `prefix` tags the trace lines.
std::u16string ConsultFile(const char* prefix, uint32_t major, uint32_t minor, std::u16string name,
                           int32_t blMode, bool is64) {
  Dbg_Print("%s Get os name from %S", prefix, kOsNameFile);
  std::u16string found;
  if (Sys_GetOSNameFromFile(major, minor, &found)) {
    name = is64 ? found + u"(64)" : found;
  } else {
    Dbg_Print("%s Can't find OS name in local file, DownloadOSFileFromRemoteServer", prefix);
    OsNameFetch fetch = g_osNameFetch.load(std::memory_order_acquire);
    if (fetch != nullptr) {
      fetch(prefix, blMode, [&] {
        if (!Sys_GetOSNameFromFile(major, minor, &found)) return false;
        name = is64 ? found + u"(64)" : found;
        return true;
      });
    }
  }
  name = Cut(name);
  Dbg_Print("%s OS: %S", prefix, name.c_str());
  return name;
}

}  // namespace

void SetOsNameFetch(OsNameFetch fetch) { g_osNameFetch.store(fetch, std::memory_order_release); }

// Empty for a version not in the table; 6, 1 with `is64` gives "Win7(64)".
std::u16string Sys_OSNameOfVersion(uint32_t major, uint32_t minor, bool is64) {
  for (const NameRow& row : kNames) {
    if (row.major == major && row.minor == minor) return is64 ? row.name64 : row.name;
  }
  return std::u16string();
}

// Other codes give an empty edition, as does the 0 that Sys_GetProductType returns on failure.
std::u16string Sys_EditionOfProductType(uint32_t product_type) {
  switch (product_type) {
    case 1: return u"Ultimate";
    case 2: return u"Home Basic";
    case 3: return u"Home Premium";
    case 11: return u"Starter";
    case 48: return u"Professional";
    default: return std::u16string();
  }
}

uint16_t Sys_GetUILanguageID() {
  uint16_t lang = 1033;
  // Set again on failure, so that nothing a failed call may have left in `lang` is returned.
  if (!Sys().process->UserDefaultUILanguage(&lang)) lang = 1033;
  return lang;
}

OsVersion Sys_GetReportedVersion() {
  OsVersion v;
  uint32_t packed = 0;
  SystemInfo* system = System();
  if (system != nullptr && system->GetVersion(&packed)) {
    // The major number is the lowest byte and the minor the next: 0x0206 is version 6.2.
    v.major = packed & 0xFF;
    v.minor = (packed >> 8) & 0xFF;
  }
  return v;
}

uint32_t Sys_GetProductType(const OsVersion& reported) {
  // GetProductInfo came with version 6.0, so older systems are not asked.
  if (reported.major < 6) return 0;
  uint32_t type = 0;
  SystemInfo* system = System();
  if (system == nullptr || !system->GetProductInfo(reported.major, reported.minor, 0, 0, &type))
    return 0;
  return type;
}

OsVersion Sys_GetTrueVersion(const OsVersion& reported) {
  OsVersion v = reported;
  // Windows may report 6.2 to a program that does not declare support for later releases, so the
  // real numbers are fetched from a reported 6.2 on. Anything with a minor below 2, 10.0 included,
  // is taken as reported.
  if (reported.major < 6 || reported.minor < 2) return v;
  uint32_t major = 0, minor = 0, build = 0;
  SystemInfo* system = System();
  if (system != nullptr && system->GetNtVersionNumbers(&major, &minor, &build)) {
    v.major = major;
    v.minor = minor;
  }
  return v;
}

bool Sys_GetOSNameFromFile(uint32_t major, uint32_t minor, std::u16string* name) {
  // Version 10.1 is looked up as "Major10Minor1" in section OS_NAME.
  std::u16string key = StrW(u"Major%dMinor%d", major, minor);
  Dbg_Print("[3.3.3] Try to get OS name from version %S", key.c_str());
  std::u16string value =
      Sys().profile->GetString(u"OS_NAME", key, kNotFound, DataFile(kOsNameFile), 64);
  // `*name` is written only when the key exists, so callers keep their fallback.
  if (value == kNotFound) return false;
  *name = value;
  return true;
}

void Sys_GetOSName(std::u16string* name, std::u16string* edition) {
  name->clear();
  edition->clear();
  OsVersion reported = Sys_GetReportedVersion();
  uint32_t product = Sys_GetProductType(reported);
  bool is64 = Sys_Is64BitSystem();
  if (reported.major == 5) {
    if (reported.minor <= 2) *name = Sys_OSNameOfVersion(5, reported.minor, is64);
    return;
  }
  if (reported.major != 6) return;
  // The reported version gives a first name that the true one may replace: reported 6.2 with true
  // 10.0 goes from "Win8" to "Win10".
  if (reported.minor <= 2) *name = Sys_OSNameOfVersion(6, reported.minor, is64);
  OsVersion real = Sys_GetTrueVersion(reported);
  Dbg_Print("[3.3.3] dwWindowsMajorVersion = %d, dwWindowsMinorVersion = %d", real.major,
            real.minor);
  if (real.major == 6 && real.minor == 3) {
    *name = Sys_OSNameOfVersion(6, 3, is64);
  } else if (real.major == 10 && real.minor == 0) {
    *name = Sys_OSNameOfVersion(10, 0, is64);
  } else if (real.major > 10 || (real.major == 10 && real.minor != 0)) {
    Dbg_Print("[3.3.3] Get os name from %S", kOsNameFile);
    std::u16string found;
    // The file's text is used as it stands, and if the version is not there the earlier name
    // remains.
    if (Sys_GetOSNameFromFile(real.major, real.minor, &found)) *name = found;
  }
  *edition = Sys_EditionOfProductType(product);
}

std::u16string Sys_GetCatalogueOSName(int32_t blMode) {
  OsVersion reported = Sys_GetReportedVersion();
  Dbg_Print("[3.3.3] dwWindowsMajorVersion = %d, dwWindowsMinorVersion = %d", reported.major,
            reported.minor);
  bool is64 = Sys_Is64BitSystem();
  std::u16string name;
  if (reported.major == 5) {
    if (reported.minor <= 2) name = Sys_OSNameOfVersion(5, reported.minor, is64);
    return name;
  }
  if (reported.major >= 10) {
    // Nothing is taken from the table on this path, so the fallback is an empty name.
    return ConsultFile("[3.3.8]", reported.major, reported.minor, name, blMode, is64);
  }
  if (reported.major != 6) return name;

  if (reported.minor <= 2) name = Sys_OSNameOfVersion(6, reported.minor, is64);
  OsVersion real = Sys_GetTrueVersion(reported);
  Dbg_Print("[3.3.3] dwWindowsMajorVersion = %d, dwWindowsMinorVersion = %d", real.major,
            real.minor);
  if (real.major == 6 && real.minor == 3) name = Sys_OSNameOfVersion(6, 3, is64);
  bool above_10_0 = real.major > 10 || (real.major == 10 && real.minor != 0);
  bool above_6_3 = real.major > 6 || (real.major == 6 && real.minor > 3);
  bool consult = false;
  // The modes differ at a true 10.0: mode 1 takes "Win10" from the table and leaves the file
  // alone, while mode 0 asks the file and falls back on the name of the reported version. Mode 1
  // consults the file only above 10.0, mode 0 above 6.3, and another mode not at all.
  if (blMode == 1) {
    if (real.major == 10 && real.minor == 0) name = Sys_OSNameOfVersion(10, 0, is64);
    consult = above_10_0;
  } else if (blMode == 0) {
    consult = above_6_3;
  }
  if (!consult) {
    Dbg_Print("[3.3.3] OS: %S", name.c_str());
    return name;
  }
  return ConsultFile("[3.3.3]", real.major, real.minor, name, blMode, is64);
}

}  // namespace kfp
