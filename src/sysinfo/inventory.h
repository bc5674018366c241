// Installed applications and the maker's hotfixes, from the registry.
//
// Every operation reads HKEY_LOCAL_MACHINE, the default view first and, on
// a 64-bit system, the 64-bit view after it. Read-only; safe to call from
// any thread (the registry is the only state).
#ifndef KFP_SYSINFO_INVENTORY_H_
#define KFP_SYSINFO_INVENTORY_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kfpcore.h"
#include "platform/platform.h"

namespace kfp {

constexpr const char16_t* kUninstallRoot =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr const char16_t* kHotfixRoot = u"SOFTWARE\\Kelo\\Hotfix";

// The 64-bit-system flag: this 32-bit module runs on a 64-bit Windows, so
// the registry has a 64-bit view besides the one it sees by default.
bool Sys_Is64BitSystem();

// Reads a text value as RegQueryValueEx fills a buffer of `units` UTF-16
// units: false when the value is missing or its text with terminator does
// not fit; the text ends at its first NUL. *type gets the value's type.
bool Reg_QueryText(RegKey* key, const char16_t* name, size_t units, std::u16string* text,
                   uint32_t* type = nullptr);

// Reads a REG_DWORD value; false when it is missing or of another type or
// size.
bool Reg_QueryDword(RegKey* key, const char16_t* name, uint32_t* value);

// Lists the uninstall entries with a name and a version, both views; a
// program registered in both is listed twice. Always 1.
int EnumerateInstalledAP(std::vector<INSTALLED_AP>* list);
// The same without the uninstall strings, which the applicability filters
// do not read (unless the verbose listing is on, which traces them).
int EnumerateInstalledAPNames(std::vector<INSTALLED_AP>* list);
// Lists the hotfix entries with a name and a version, both views. Always 1.
int EnumerateInstalledHotfix(std::vector<INSTALLED_HOTFIX>* list);

// Version getters. `size` is the byte count of `dest`: it is cleared, and a
// version fits when its text with terminator takes at most size / 2 units.
// `dest` is left empty when nothing is installed; a `size` below one
// character leaves it untouched. Callers pass the real byte size of their
// buffer (128 for 64 characters).
//
// The "DisplayVersion" of the first uninstall entry whose "DisplayName"
// equals `name` ignoring case and which has one.
void GetAPVersionStringFromUninstallKey(const char16_t* name, char16_t* dest, uint32_t size);
// `path` below HKLM: "KEY\" names a key whose sub-keys are versions (the
// highest wins, else its "DisplayVersion"); "KEY\VALUE" a REG_SZ value.
void GetAPVersionStringByAssistant(const char16_t* path, char16_t* dest, uint32_t size);
// The "DisplayVersion" of the hotfix named by sub-key name or full key path.
void GetHotfixVersionString(const char16_t* name, char16_t* dest, uint32_t size);

void ClearInstalledAPList(std::vector<INSTALLED_AP>* list);
void ClearInstalledHotfixList(std::vector<INSTALLED_HOTFIX>* list);

}  // namespace kfp

#endif  // KFP_SYSINFO_INVENTORY_H_
