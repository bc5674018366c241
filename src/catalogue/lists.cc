#include "catalogue/lists.h"

#include <memory>

#include "state/module.h"
#include "base/format.h"
#include "diag/trace.h"
#include "platform/platform.h"

namespace kfp {
namespace {

constexpr size_t kPreferNameUnits = 256;      // 255 characters
constexpr size_t kValueNameChars = 16383;     // the registry's own limit
constexpr size_t kBlackListPathUnits = 1024;  // 1023 characters

u16string ListFile() { return DataFile(u"list.ini"); }

// The section of a model in list.ini: its file-name form.
u16string ModelSection(const char16_t* model) {
  // A null model is treated as an empty name, so getter and setter still agree on one section.
  return ModelFileName(model != nullptr ? model : u"");
}

// Catalogue text as a name or value of list.ini: CR and LF (which would
// start lines of their own) and, in a section name, "]" (which would end
// it) are written as %0D, %0A and %5D; a NUL ends the text, as it ends the
// item's field. Every other text stays as
// it is, so the entries of today's files keep their names. Never decoded:
// the black list compares what it would write.
u16string ProfileText(const char16_t* text, bool section) {
  u16string out;
  for (const char16_t* p = text != nullptr ? text : u""; *p != 0; ++p) {
    switch (*p) {
      case u'\r': out += u"%0D"; break;
      case u'\n': out += u"%0A"; break;
      case u']':
        if (section) {
          out += u"%5D";
          break;
        }
        out += *p;
        break;
      default: out += *p;
    }
  }
  return out;
}
u16string BlackListSection(const char16_t* title) { return ProfileText(title, true); }
u16string BlackListPath(const char16_t* path) { return ProfileText(path, false); }

}  // namespace

std::vector<std::u16string> GetMustInstallList() {
  std::vector<std::u16string> names;
  const std::u16string file = DataFile(u"prefer.as");
  for (int i = 0;; ++i) {
    std::u16string name =
        Sys().profile->GetString(u"Prefer", StrW(u"NAME%d", i), u"", file, kPreferNameUnits);
    // The numbering must have no gaps: with NAME0 and NAME2 but no NAME1, only NAME0 is returned.
    if (name.empty()) break;
    names.push_back(name);
  }
  return names;
}

bool GetUninstallList(std::vector<std::u16string>* names) {
  names->clear();
  std::unique_ptr<RegKey> key;
  if (!Sys()
           .registry->OpenKey(RegRoot::kLocalMachine, kUninstallListKey, RegView::k32, false, &key)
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
  if (!Sys()
           .registry->OpenKey(RegRoot::kLocalMachine, kUninstallListKey, RegView::k32, true, &key)
           .ok() &&
      !Sys()
           .registry->CreateKey(RegRoot::kLocalMachine, kUninstallListKey, RegView::k32, &key)
           .ok())
    return false;
  const char16_t empty[1] = {0};
  return key->SetValue(title, kRegSz, empty, sizeof(empty)).ok();
}

bool RemoveFromUninstallList(const char16_t* title) {
  if (title == nullptr) return false;
  std::unique_ptr<RegKey> key;
  if (!Sys()
           .registry->OpenKey(RegRoot::kLocalMachine, kUninstallListKey, RegView::k32, true, &key)
           .ok())
    return false;
  return key->DeleteValue(title).ok();
}

void AddToBlackList(const char16_t* title, const char16_t* path) {
  if (title == nullptr) return;
  const u16string file = ListFile();
  const u16string section = BlackListSection(title);
  const int32_t old = static_cast<int32_t>(Sys().profile->GetInt(section, u"Count", 0, file));
  const int32_t count = old + 1;
  Sys().profile->WriteString(section, u"Count", StrW(u"%d", count).c_str(), file);
  Dbg_PrintW(u"[3.4.8] Count in black list for %s = %d", title, count);
  if (old != 1) return;
  const char16_t* p = path != nullptr ? path : u"";
  Sys().profile->WriteString(section, u"Path", BlackListPath(p).c_str(), file);
  Dbg_PrintW(u"[3.4.8] Add \"%s\", path \"%s\" to black list.", title, p);
  Dbg_LogTrack(StrA("Add \"%S\", path \"%S\" to black list.\n", title, p).c_str());
}

int CheckBlackList(const char16_t* title, const char16_t* path) {
  if (title == nullptr) return 0;
  const u16string file = ListFile();
  const u16string section = BlackListSection(title);
  const u16string stored =
      Sys().profile->GetString(section, u"Path", u"0000", file, kBlackListPathUnits);
  const int32_t count = static_cast<int32_t>(Sys().profile->GetInt(section, u"Count", 0, file));
  const char16_t* p = path != nullptr ? path : u"";
  Dbg_PrintW(u"[3.4.8] CheckBlackList: Count = %d, Path in list= %s, Path in index = %s,", count,
             stored.c_str(), p);
  if (count <= 1) return 0;
  return stored == BlackListPath(p) ? 1 : 0;
}

int GetModelSetting(const char16_t* model, const char16_t* key) {
  // The 0 returned here looks the same as an absent key or a stored 0.
  if (key == nullptr) return 0;
  return static_cast<int>(Sys().profile->GetInt(ModelSection(model), key, 0, ListFile()));
}

void SetModelSetting(const char16_t* model, const char16_t* key, int value) {
  if (key == nullptr) return;
  Sys().profile->WriteString(ModelSection(model), key, StrW(u"%d", value).c_str(), ListFile());
}

}  // namespace kfp
