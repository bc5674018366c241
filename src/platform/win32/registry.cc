// The registry, with the 32-bit and 64-bit views of a 64-bit system.
#include <vector>

#include "platform/win32/win32.h"

namespace kfp {
namespace win32 {
namespace {

// Opens, creates, reads and changes registry keys, with each open handle owned by an object that
// closes it. The registry service turns a root, path and view into a Win32RegKey, and further work
// goes through that key. The chosen 32-bit or 64-bit view travels with the key, so subkeys are
// opened in the same view. Win32 result codes are handed back as SysError.
HKEY RootKey(RegRoot root) {
  switch (root) {
    case RegRoot::kLocalMachine: return HKEY_LOCAL_MACHINE;
    case RegRoot::kCurrentUser: return HKEY_CURRENT_USER;
    case RegRoot::kClassesRoot: return HKEY_CLASSES_ROOT;
    case RegRoot::kUsers: return HKEY_USERS;
  }
  return HKEY_LOCAL_MACHINE;
}

REGSAM ViewFlag(RegView view) {
  switch (view) {
    case RegView::kDefault: return 0;
    case RegView::k32: return KEY_WOW64_32KEY;
    case RegView::k64: return KEY_WOW64_64KEY;
  }
  return 0;
}

using RegDeleteKeyExWFn = LONG(WINAPI*)(HKEY, LPCWSTR, REGSAM, DWORD);

class Win32RegKey : public RegKey {
 public:
  Win32RegKey(HKEY key, REGSAM view) : key_(key), view_(view) {}
  ~Win32RegKey() override { RegCloseKey(key_); }

  SysError QueryValue(const u16string& name, uint32_t* type, std::vector<uint8_t>* data) override {
    DWORD t = 0, size = 0;
    LONG rc = RegQueryValueExW(key_, W(name), nullptr, &t, nullptr, &size);
    // The value may grow between the two calls; ask again until it fits.
    for (int tries = 0; rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA; ++tries) {
      data->resize(size);
      DWORD got = size;
      rc = RegQueryValueExW(key_, W(name), nullptr, &t, size ? data->data() : nullptr, &got);
      if (rc == ERROR_SUCCESS) {
        data->resize(got);
        *type = t;
        return SysError::Ok();
      }
      if (rc != ERROR_MORE_DATA || tries > 8) break;
      size = got > size ? got : size * 2 + 16;
    }
    data->clear();
    return FromCode(static_cast<DWORD>(rc));
  }

  SysError SetValue(const u16string& name, uint32_t type, const void* data, size_t size) override {
    LONG rc = RegSetValueExW(key_, W(name), 0, type, static_cast<const BYTE*>(data),
                             static_cast<DWORD>(size));
    return FromCode(static_cast<DWORD>(rc));
  }

  SysError DeleteValue(const u16string& name) override {
    return FromCode(static_cast<DWORD>(RegDeleteValueW(key_, W(name))));
  }

  SysError EnumKey(uint32_t index, u16string* name) override {
    wchar_t buf[256];  // key names are at most 255 characters
    // Counts the terminator on the way in; on return it holds the length without it.
    DWORD n = 256;
    LONG rc = RegEnumKeyExW(key_, index, buf, &n, nullptr, nullptr, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) return FromCode(static_cast<DWORD>(rc));
    *name = U(buf, n);
    return SysError::Ok();
  }

  SysError EnumValue(uint32_t index, u16string* name, uint32_t* type) override {
    std::vector<wchar_t> buf(256);
    for (;;) {
      // Set again on each pass, because the call overwrites it.
      DWORD n = static_cast<DWORD>(buf.size());
      DWORD t = 0;
      LONG rc = RegEnumValueW(key_, index, buf.data(), &n, nullptr, &t, nullptr, nullptr);
      if (rc == ERROR_SUCCESS) {
        *name = U(buf.data(), n);
        *type = t;
        return SysError::Ok();
      }
      // Value names reach 16383 characters.
      if (rc != ERROR_MORE_DATA || buf.size() > 16384) {
        return FromCode(static_cast<DWORD>(rc));
      }
      // Grows once, to 16383 characters plus terminator and a spare. A second ERROR_MORE_DATA then
      // meets the size test above and ends the loop.
      buf.resize(16385);
    }
  }

  SysError DeleteSubKey(const u16string& name) override {
    // RegDeleteKeyExW is missing before Vista and XP x64.
    static const RegDeleteKeyExWFn delete_ex =
        LookUp<RegDeleteKeyExWFn>(L"advapi32.dll", "RegDeleteKeyExW");
    LONG rc = delete_ex ? delete_ex(key_, W(name), view_, 0) : RegDeleteKeyW(key_, W(name));
    return FromCode(static_cast<DWORD>(rc));
  }

  SysError OpenSubKey(const u16string& name, bool write, std::unique_ptr<RegKey>* key) override {
    key->reset();
    HKEY h = nullptr;
    LONG rc =
        RegOpenKeyExW(key_, W(name), 0, (write ? KEY_READ | KEY_WRITE : KEY_READ) | view_, &h);
    if (rc != ERROR_SUCCESS) return FromCode(static_cast<DWORD>(rc));
    key->reset(new Win32RegKey(h, view_));
    return SysError::Ok();
  }

 private:
  HKEY key_;
  // The WOW64 flag this key was opened with, or 0 for the default view; passed on when subkeys are
  // opened or deleted.
  REGSAM view_;
};

class Win32Registry : public Registry {
 public:
  SysError OpenKey(RegRoot root, const u16string& path, RegView view, bool write,
                   std::unique_ptr<RegKey>* key) override {
    REGSAM v = ViewFlag(view);
    HKEY h = nullptr;
    LONG rc =
        RegOpenKeyExW(RootKey(root), W(path), 0, (write ? KEY_READ | KEY_WRITE : KEY_READ) | v, &h);
    if (rc != ERROR_SUCCESS) return FromCode(static_cast<DWORD>(rc));
    key->reset(new Win32RegKey(h, v));
    return SysError::Ok();
  }

  SysError CreateKey(RegRoot root, const u16string& path, RegView view,
                     std::unique_ptr<RegKey>* key) override {
    REGSAM v = ViewFlag(view);
    HKEY h = nullptr;
    HKEY parent = RootKey(root);
    u16string rest = path;
    HKEY opened = nullptr;
    if (view == RegView::k32) {
      // Wine redirects an explicit "SOFTWARE\Wow6432Node\..." path a second
      // time when it creates it in the 32-bit view (to a nested Wow6432Node
      // key), but not when it opens it, so the new key would not open again. Create below the deepest part that opens instead; on
      // Windows that is the same key.
      for (size_t cut = path.size(); cut != u16string::npos && cut > 0;
           cut = path.rfind(u'\\', cut - 1)) {
        if (RegOpenKeyExW(parent, W(path.substr(0, cut)), 0, KEY_READ | KEY_CREATE_SUB_KEY | v,
                          &opened) == ERROR_SUCCESS) {
          rest = cut < path.size() ? path.substr(cut + 1) : u16string();
          break;
        }
        opened = nullptr;
      }
    }
    LONG rc =
        RegCreateKeyExW(opened != nullptr ? opened : parent, W(rest), 0, nullptr,
                        REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE | v, nullptr, &h, nullptr);
    if (opened != nullptr) RegCloseKey(opened);
    if (rc != ERROR_SUCCESS) return FromCode(static_cast<DWORD>(rc));
    key->reset(new Win32RegKey(h, v));
    return SysError::Ok();
  }
};

}  // namespace

}  // namespace win32

Registry* DefaultRegistry() {
  static win32::Win32Registry instance;
  return &instance;
}
}  // namespace kfp
