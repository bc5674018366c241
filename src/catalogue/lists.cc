#include "catalogue/lists.h"

#include <memory>

#include "api/module.h"
#include "base/format.h"
#include "diag/trace.h"
#include "platform/platform.h"

namespace kfp {
namespace {

constexpr size_t kPreferNameUnits = 256;   // 255 characters
constexpr size_t kValueNameChars = 16383;  // the registry's own limit

}  // namespace

std::vector<std::u16string> GetMustInstallList() {
  std::vector<std::u16string> names;
  const std::u16string file = DataFile(u"prefer.as");
  for (int i = 0;; ++i) {
    std::u16string name =
        Sys().profile->GetString(u"Prefer", StrW(u"NAME%d", i), u"", file, kPreferNameUnits);
    if (name.empty()) break;
    names.push_back(name);
  }
  return names;
}

bool GetUninstallList(std::vector<std::u16string>* names) {
  names->clear();
  std::unique_ptr<RegKey> key;
  if (!Sys().registry->OpenKey(RegRoot::kLocalMachine, kUninstallListKey, RegView::k32, false, &key)
           .ok())
    return false;

  std::vector<std::u16string> subkeys;
  std::u16string name;
  for (uint32_t i = 0; key->EnumKey(i, &name).ok(); ++i) subkeys.push_back(name);
  std::vector<std::u16string> values;
  uint32_t type = 0;
  for (uint32_t i = 0; key->EnumValue(i, &name, &type).ok(); ++i)
    values.push_back(name.substr(0, kValueNameChars));

  if (!subkeys.empty()) {
    Dbg_Print("\nNumber of subkeys: %d\n", static_cast<int>(subkeys.size()));
    for (size_t i = 0; i < subkeys.size(); ++i)
      Dbg_PrintW(u"(%d) %s\n", static_cast<int>(i + 1), subkeys[i].c_str());
  }
  if (!values.empty()) Dbg_Print("\nNumber of values: %d\n", static_cast<int>(values.size()));
  *names = std::move(values);
  return true;
}

bool AddToUninstallList(const char16_t* title) {
  if (title == nullptr) return false;
  std::unique_ptr<RegKey> key;
  if (!Sys().registry->OpenKey(RegRoot::kLocalMachine, kUninstallListKey, RegView::k32, true, &key)
           .ok() &&
      !Sys().registry->CreateKey(RegRoot::kLocalMachine, kUninstallListKey, RegView::k32, &key)
           .ok())
    return false;
  const char16_t empty[1] = {0};
  return key->SetValue(title, kRegSz, empty, sizeof(empty)).ok();
}

bool RemoveFromUninstallList(const char16_t* title) {
  if (title == nullptr) return false;
  std::unique_ptr<RegKey> key;
  if (!Sys().registry->OpenKey(RegRoot::kLocalMachine, kUninstallListKey, RegView::k32, true, &key)
           .ok())
    return false;
  return key->DeleteValue(title).ok();
}

}  // namespace kfp
