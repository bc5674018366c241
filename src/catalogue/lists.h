// The small persistent lists that steer the catalogue: the black list and
// the per-model settings of list.ini, the must-install list of prefer.as and
// the uninstall list in the registry. Each read builds a fresh list; nothing
// is cached.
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

// Black list in list.ini (data folder), one section per item wszTitle:
// "Count" of 404 answers, and "Path" of the package at the second one.
void AddToBlackList(const char16_t* title, const char16_t* path);
// 1 when the item has had more than one 404 answer for this very path.
int CheckBlackList(const char16_t* title, const char16_t* path);

// Integer keys of the model's section of list.ini (the model name with
// every '/' as '_'); 0 when absent.
int GetModelSetting(const char16_t* model, const char16_t* key);
void SetModelSetting(const char16_t* model, const char16_t* key, int value);

}  // namespace kfp

#endif  // KFP_CATALOGUE_LISTS_H_
