// Which Windows this is: the version readings, the short OS names that the
// catalogue and the report texts use, the edition and the UI language.
#ifndef KFP_SYSINFO_OSINFO_H_
#define KFP_SYSINFO_OSINFO_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace kfp {

constexpr size_t kCatalogueOsNameChars = 128;  // terminator included
// The server's table of OS names, kept in the data folder.
constexpr const char16_t* kOsNameFile = u"osname.idx";

struct OsVersion {
  uint32_t major = 0;
  uint32_t minor = 0;
};

// The UI language (GetUserDefaultUILanguage), 1033 when the system lacks
// the routine. Fixed for the life of the system's session.
uint16_t Sys_GetUILanguageID();

// The classic version query: major and minor of GetVersion, which a
// program without a manifest sees as 6.2 on Windows 8 and later.
OsVersion Sys_GetReportedVersion();
// GetProductInfo for the reported version (service pack 0.0) when its
// major is 6 or more; 0 otherwise or when the routine is missing.
uint32_t Sys_GetProductType(const OsVersion& reported);
// RtlGetNtVersionNumbers when the reported version is at least 6.2, else
// (or when the routine is missing) the reported version itself.
OsVersion Sys_GetTrueVersion(const OsVersion& reported);

// The name that osname.idx (data folder, section OS_NAME, key
// "Major%dMinor%d") gives the version; false when the key is missing, its
// value is "NoPainNoGain", or the file is missing.
bool Sys_GetOSNameFromFile(uint32_t major, uint32_t minor, std::u16string* name);

// The OS name and edition of the report texts ("Win7", "Ultimate"); both
// empty for a version the library does not know.
void Sys_GetOSName(std::u16string* name, std::u16string* edition);

// The OS name the catalogue selects items by (at most 127 characters).
// blMode 1 trusts the library's own table up to Windows 10; blMode 0 asks
// osname.idx for everything after Windows 8.1. A name missing from the file
// is fetched from the server at most once a day in release mode.
std::u16string Sys_GetCatalogueOSName(int32_t blMode);

// The osname.idx fetch for a name the file lacks: `prefix` tags the trace
// lines, `found_after` re-reads the file after a download and says whether
// it now names the version. The index installs it (it owns the server's
// files and the daily markers); until then nothing is fetched.
using OsNameFetch = void (*)(const char* prefix, int32_t blMode,
                             const std::function<bool()>& found_after);
void SetOsNameFetch(OsNameFetch fetch);

// The short name of a table version ("Win8_1(64)"), empty when unknown.
std::u16string Sys_OSNameOfVersion(uint32_t major, uint32_t minor, bool is64);
// "Ultimate", "Home Basic", "Home Premium", "Starter", "Professional", or
// empty.
std::u16string Sys_EditionOfProductType(uint32_t product_type);

}  // namespace kfp

#endif  // KFP_SYSINFO_OSINFO_H_
