#include "sysinfo/inventory.h"

#include <cstring>
#include <memory>

#include "state/module.h"
#include "base/text.h"
#include "diag/trace.h"
#include "platform/system.h"
#include "sysinfo/version.h"

namespace kfp {

namespace {

constexpr size_t kNameUnits = 100;        // DisplayName / DisplayVersion fields
// Wider than the list field, so the getter can find a program whose name of 100 to 255 characters
// keeps it out of the enumeration.
constexpr size_t kLookupNameUnits = 256;  // DisplayName read by the getter
constexpr size_t kHotfixPathUnits = 100;

// Null when the key does not open, which callers treat as a view with nothing in it.
std::unique_ptr<RegKey> OpenRead(const u16string& path, RegView view) {
  std::unique_ptr<RegKey> key;
  if (!Sys().registry->OpenKey(RegRoot::kLocalMachine, path, view, false, &key).ok()) key.reset();
  return key;
}

// The views to read, in order: the default one, then the 64-bit one on a
// 64-bit system.
std::vector<RegView> Views() {
  std::vector<RegView> views{RegView::kDefault};
  if (Sys_Is64BitSystem()) views.push_back(RegView::k64);
  return views;
}

// A text value that counts as present in the enumerations: it fits, is
// REG_SZ and is not empty.
bool PresentSz(RegKey* key, const char16_t* name, size_t units, u16string* text) {
  // The type is tested after the read because Reg_QueryText accepts any type; a REG_EXPAND_SZ
  // value, for one, is rejected here.
  uint32_t type = kRegNone;
  return Reg_QueryText(key, name, units, text, &type) && type == kRegSz && !text->empty();
}

// `size` is in bytes, not in characters.
void Clear(char16_t* dest, uint32_t size) { std::memset(dest, 0, size); }

// A destination that cannot hold one character is neither written nor read.
bool Usable(const char16_t* dest, uint32_t size) {
  return dest != nullptr && size >= sizeof(char16_t);
}

// Reads a value into the caller's destination of `size` bytes. True when a
// non-empty version landed there. With `need_sz` a value of another type
// leaves the destination cleared.
bool ReadInto(RegKey* key, const char16_t* name, char16_t* dest, uint32_t size, bool need_sz) {
  u16string text;
  uint32_t type = kRegNone;
  // A `size` of 128 gives 64 units, so the longest version has 63 characters. On failure the
  // destination is left as it was.
  if (!Reg_QueryText(key, name, size / 2, &text, &type)) return false;
  if (need_sz && type != kRegSz) {
    Clear(dest, size);
    return false;
  }
  // Reg_QueryText has already made sure that the text and its terminator take at most size / 2
  // units, so this copy cannot overrun.
  std::memcpy(dest, text.c_str(), (text.size() + 1) * sizeof(char16_t));
  // An empty text counts as no version, which lets the lookups go on to the next entry.
  return !text.empty();
}

// Keeps at most units - 1 characters to leave room for the terminator: 100 units hold 99.
u16string Cut(const u16string& s, size_t units) {
  return s.size() < units ? s : s.substr(0, units - 1);
}

// A sub-key of an open key, opened relative to it; null when it does not
// open.
std::unique_ptr<RegKey> OpenSubRead(RegKey* key, const u16string& name) {
  std::unique_ptr<RegKey> sub;
  if (!key->OpenSubKey(name, false, &sub).ok()) sub.reset();
  return sub;
}

// Calls `visit(path, entry)` for each subkey of `root` in `view` that opens.
template <typename Visit>
void ForEachSubkey(const u16string& root, RegView view, Visit visit) {
  // The loop ends at the first index EnumKey refuses, whatever the reason, while a subkey that
  // does not open is merely skipped. The path given to `visit` starts at `root` and carries no
  // hive name.
  std::unique_ptr<RegKey> key = OpenRead(root, view);
  if (!key) return;
  u16string name;
  for (uint32_t i = 0; key->EnumKey(i, &name).ok(); ++i) {
    std::unique_ptr<RegKey> entry = OpenSubRead(key.get(), name);
    if (entry) visit(root + u"\\" + name, entry.get());
  }
}

void EnumerateAPView(RegView view, std::vector<INSTALLED_AP>* list, bool uninstall_strings) {
  ForEachSubkey(
      kUninstallRoot, view, [list, uninstall_strings](const u16string& path, RegKey* entry) {
        INSTALLED_AP rec;
        std::memset(&rec, 0, sizeof(rec));
        CopyCut(rec.RegistryKey, 256, path);
        u16string display, version, uninstall;
        if (!PresentSz(entry, u"DisplayName", kNameUnits, &display) ||
            !PresentSz(entry, u"DisplayVersion", kNameUnits, &version))
          return;
        CopyCut(rec.DisplayName, kNameUnits, display);
        CopyCut(rec.DisplayVersion, kNameUnits, version);
        if (uninstall_strings && Reg_QueryText(entry, u"UninstallString", 256, &uninstall))
          CopyCut(rec.UninstallString, 256, uninstall);
        if (g_bEnumerateFile) {
          Dbg_PrintW(u"\t %s, Version %s\n", rec.DisplayName, rec.DisplayVersion);
          Dbg_PrintW(u"\t Uninstall string %s\n", rec.UninstallString);
        }
        list->push_back(rec);
      });
}

void EnumerateHotfixView(RegView view, std::vector<INSTALLED_HOTFIX>* list) {
  ForEachSubkey(kHotfixRoot, view, [list](const u16string& path, RegKey* entry) {
    INSTALLED_HOTFIX rec;
    std::memset(&rec, 0, sizeof(rec));
    CopyCut(rec.RegistryKey, kHotfixPathUnits, path);
    u16string display, version;
    if (!PresentSz(entry, u"DisplayName", kNameUnits, &display) ||
        !PresentSz(entry, u"DisplayVersion", kNameUnits, &version))
      return;
    CopyCut(rec.DisplayName, kNameUnits, display);
    CopyCut(rec.DisplayVersion, kNameUnits, version);
    if (g_bEnumerateFile)
      Dbg_PrintW(u"\t %s(%s), Version %s\n", rec.RegistryKey, rec.DisplayName, rec.DisplayVersion);
    list->push_back(rec);
  });
}

// One pass of the uninstall lookup; true when the destination got a version.
bool FindUninstallVersion(RegView view, const u16string& wanted, char16_t* dest, uint32_t size) {
  // An unopened root is traced and gives false, so the caller still tries the other view.
  const u16string root = kUninstallRoot;
  std::unique_ptr<RegKey> key = OpenRead(root, view);
  if (!key) {
    if (view == RegView::kDefault) {
      Dbg_Print("RegOpenKeyEx fail!");
    } else {
      Dbg_Print("RegOpenKeyEx (wow64) fail!");
    }
    return false;
  }
  u16string name;
  for (uint32_t i = 0; key->EnumKey(i, &name).ok(); ++i) {
    Dbg_PrintW(u"Enum key: %s\n", (root + u"\\" + name).c_str());
    std::unique_ptr<RegKey> entry = OpenSubRead(key.get(), name);
    if (!entry) continue;
    u16string display;
    // The whole name must match apart from case; a name too long for the lookup buffer is passed
    // over.
    if (!Reg_QueryText(entry.get(), u"DisplayName", kLookupNameUnits, &display) ||
        !EqualsNoCase(display, wanted))
      continue;
    Dbg_PrintW(u"Display name: %s\n", display.c_str());
    // The version may be of any type here, unlike in the enumeration, which insists on REG_SZ.
    if (ReadInto(entry.get(), u"DisplayVersion", dest, size, false)) return true;
    // A matching entry without a usable version does not end the search, since another entry may
    // carry the same name.
    Clear(dest, size);
  }
  return false;
}

// The highest version among the sub-key names of `path`. Names that would
// not fit the destination are passed over rather than cut, so that a cut
// text never competes as a version.
void HighestSubKeyVersion(const u16string& path, RegView view, char16_t* dest, uint32_t size) {
  std::unique_ptr<RegKey> key = OpenRead(path, view);
  if (!key) return;
  u16string name;
  for (uint32_t i = 0; key->EnumKey(i, &name).ok(); ++i) {
    // With a `size` of 128, a 63-character name fits and one of 64 is skipped.
    if (name.size() + 1 > size / 2) continue;
    // `dest` holds the best name so far. The first name that fits is taken without a comparison;
    // after that only a result of 1 replaces it.
    if (dest[0] == 0 || CompareItemByVersion(dest, name.c_str()) == 1)
      std::memcpy(dest, name.c_str(), (name.size() + 1) * sizeof(char16_t));
  }
}

void ReadAssistantValue(const u16string& path, const u16string& value, RegView view, char16_t* dest,
                        uint32_t size) {
  std::unique_ptr<RegKey> key = OpenRead(path, view);
  if (key) ReadInto(key.get(), value.c_str(), dest, size, true);
}

bool FindHotfixVersion(RegView view, const u16string& wanted, bool trace, char16_t* dest,
                       uint32_t size) {
  const u16string root = kHotfixRoot;
  std::unique_ptr<RegKey> key = OpenRead(root, view);
  if (!key) return false;
  u16string name;
  for (uint32_t i = 0; key->EnumKey(i, &name).ok(); ++i) {
    const u16string path = root + u"\\" + name;
    std::unique_ptr<RegKey> entry = OpenSubRead(key.get(), name);
    if (!entry) continue;
    // Compared as the enumeration lists it, so that a listed RegistryKey
    // finds its hotfix again.
    const u16string listed = Cut(path, kHotfixPathUnits);
    if (trace) Dbg_PrintW(u"wszSubKey = %s, lpwszName = %s\n", listed.c_str(), wanted.c_str());
    // Two long paths that agree in their first 99 characters both match; the first that has a
    // version wins.
    if (!EqualsNoCase(listed, wanted)) continue;
    if (ReadInto(entry.get(), u"DisplayVersion", dest, size, false)) return true;
    Clear(dest, size);
  }
  return false;
}

}  // namespace

// Without a system service the answer is false, and then just the default view is read.
bool Sys_Is64BitSystem() {
  SystemInfo* system = Sys().system;
  return system != nullptr && system->IsWow64();
}

bool Reg_QueryText(RegKey* key, const char16_t* name, size_t units, u16string* text,
                   uint32_t* type) {
  // Cleared first, so each failure leaves `text` empty.
  text->clear();
  uint32_t t = kRegNone;
  std::vector<uint8_t> data;
  if (!key->QueryValue(name, &t, &data).ok()) return false;
  // The type is stored before the length checks, so it is set even when the text turns out too
  // long, but not when the value is missing.
  if (type != nullptr) *type = t;
  // The stored size counts, not the text length: oversized data is refused even if a NUL comes
  // early in it.
  if (data.size() > units * sizeof(char16_t)) return false;  // ERROR_MORE_DATA
  // Units are built from byte pairs, low byte first, so 41 00 42 00 00 00 gives "AB". An odd last
  // byte is ignored.
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (c == 0) break;
    text->push_back(c);
  }
  // Catches data stored without a terminator: 8 bytes with no NUL pass the size check for 4 units,
  // but 4 characters and a terminator need 5.
  if (text->size() + 1 > units) {
    text->clear();
    return false;
  }
  return true;
}

// `*value` is written only on success, so a default set by the caller survives a failure.
bool Reg_QueryDword(RegKey* key, const char16_t* name, uint32_t* value) {
  uint32_t type = kRegNone;
  std::vector<uint8_t> data;
  if (!key->QueryValue(name, &type, &data).ok() || type != kRegDword || data.size() != 4)
    return false;
  std::memcpy(value, data.data(), 4);
  return true;
}

namespace {

int EnumerateApps(std::vector<INSTALLED_AP>* list, bool uninstall_strings) {
  Dbg_Print("Enumerate Installed AP\n");
  list->clear();
  EnumerateAPView(RegView::kDefault, list, uninstall_strings);
  if (!Sys_Is64BitSystem()) return 1;
  if (g_bEnumerateFile) Dbg_Print("Enumerate Installed 64-bit AP\n");
  EnumerateAPView(RegView::k64, list, uninstall_strings);
  return 1;
}

}  // namespace

int EnumerateInstalledAP(std::vector<INSTALLED_AP>* list) { return EnumerateApps(list, true); }

// The verbose listing traces the uninstall strings: read them then.
int EnumerateInstalledAPNames(std::vector<INSTALLED_AP>* list) {
  return EnumerateApps(list, g_bEnumerateFile != 0);
}

int EnumerateInstalledHotfix(std::vector<INSTALLED_HOTFIX>* list) {
  Dbg_Print("Enumerate Installed Hotfix\n");
  list->clear();
  EnumerateHotfixView(RegView::kDefault, list);
  if (!Sys_Is64BitSystem()) return 1;
  if (g_bEnumerateFile) Dbg_Print("Enumerate Installed 64-bit Hotfix\n");
  EnumerateHotfixView(RegView::k64, list);
  return 1;
}

void GetAPVersionStringFromUninstallKey(const char16_t* name, char16_t* dest, uint32_t size) {
  Dbg_PrintW(u"GetAPVersionStringFromUninstallKey, app name=%s\n", name != nullptr ? name : u"");
  if (!Usable(dest, size)) return;
  Clear(dest, size);
  if (name == nullptr) return;
  const u16string wanted = name;
  // The first view that yields a version ends the search, so the default view has precedence.
  for (RegView view : Views()) {
    if (dest[0] != 0 || FindUninstallVersion(view, wanted, dest, size)) return;
  }
}

void GetAPVersionStringByAssistant(const char16_t* path, char16_t* dest, uint32_t size) {
  Dbg_Print("GetAPVersionStringByAssistant\n");
  if (path == nullptr || !Usable(dest, size)) return;
  Clear(dest, size);
  const std::vector<RegView> views = Views();
  u16string p = path;
  // For "A\B\" the key is "A\B". The subkey names are tried in all views before "DisplayVersion"
  // is tried in any, so a subkey in the 64-bit view beats a "DisplayVersion" in the default one.
  if (!p.empty() && p.back() == u'\\') {
    p.pop_back();
    for (RegView view : views) {
      // The highest version is that of one view: once a view has filled `dest`, the next is not
      // compared with it.
      if (dest[0] == 0) HighestSubKeyVersion(p, view, dest, size);
    }
    for (RegView view : views) {
      if (dest[0] == 0) ReadAssistantValue(p, u"DisplayVersion", view, dest, size);
    }
    return;
  }
  // "A\B\Ver" splits at the last backslash into key "A\B" and value "Ver". A path with no
  // backslash is taken whole as the key, with an empty value name.
  size_t slash = p.find_last_of(u'\\');
  u16string key = slash == u16string::npos ? p : p.substr(0, slash);
  u16string value = slash == u16string::npos ? u16string() : p.substr(slash + 1);
  for (RegView view : views) {
    if (dest[0] == 0) ReadAssistantValue(key, value, view, dest, size);
  }
}

void GetHotfixVersionString(const char16_t* name, char16_t* dest, uint32_t size) {
  Dbg_Print("GetHotfixVersionString\n");
  if (!Usable(dest, size)) return;
  Clear(dest, size);
  if (name == nullptr) return;
  const u16string root = kHotfixRoot;
  const u16string n = name;
  // A name that begins with the root, in any case, is used as a full path; another gets the root
  // put in front, so "X1" becomes root + "\X1". A path that starts with a hive name would not be
  // recognised as full.
  u16string wanted = n.size() >= root.size() && EqualsNoCase(n.substr(0, root.size()), root)
                         ? n
                         : root + u"\\" + n;
  wanted = Cut(wanted, kHotfixPathUnits);
  // Comparisons are traced in the default view only.
  if (FindHotfixVersion(RegView::kDefault, wanted, true, dest, size)) return;
  if (Sys_Is64BitSystem() && dest[0] == 0)
    FindHotfixVersion(RegView::k64, wanted, false, dest, size);
}

void ClearInstalledAPList(std::vector<INSTALLED_AP>* list) {
  list->clear();
  Dbg_Print("Clear Installed AP Information\n");
}

void ClearInstalledHotfixList(std::vector<INSTALLED_HOTFIX>* list) {
  list->clear();
  Dbg_Print("Clear Installed Hotfix Information\n");
}

}  // namespace kfp
