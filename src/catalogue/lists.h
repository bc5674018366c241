// The small persistent lists that steer the applicability filters: the
// must-install list of prefer.as and the uninstall list in the registry.
// Each read builds a fresh list; nothing is cached.
#ifndef KFP_CATALOGUE_LISTS_H_
#define KFP_CATALOGUE_LISTS_H_

#include <string>
#include <vector>

namespace kfp {

// HKLM, opened in the 32-bit view. One value per item: name = wszTitle,
// data = empty REG_SZ.
constexpr const char16_t* kUninstallListKey =
    u"SOFTWARE\\Wow6432Node\\KELO\\KELO Fleet Patch\\UninstallList";

// Names from section "Prefer" of prefer.as in the data folder, keys NAME0,
// NAME1, ... up to the first missing or empty one (255 characters each).
// Empty when the file does not exist.
std::vector<std::u16string> GetMustInstallList();

// The value names of the uninstall-list key in the registry's order. False,
// with `names` empty, when the key cannot be opened.
bool GetUninstallList(std::vector<std::u16string>* names);
// Records `title`, creating the key when needed. True when the registry
// took it.
bool AddToUninstallList(const char16_t* title);
// Deletes the value named `title`. True when the registry deleted it.
bool RemoveFromUninstallList(const char16_t* title);

}  // namespace kfp

#endif  // KFP_CATALOGUE_LISTS_H_
