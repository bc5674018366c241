// The registry: keys opened by root and path, and the keys it hands out.
//
// One production instance per backend (DefaultRegistry), installed as
// Platform::registry.
#ifndef KFP_PLATFORM_REGISTRY_H_
#define KFP_PLATFORM_REGISTRY_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "platform/errors.h"

namespace kfp {

enum class RegRoot { kLocalMachine, kCurrentUser, kClassesRoot, kUsers };
// kDefault is what a 32-bit process gets: the 32-bit view on a 64-bit system.
enum class RegView { kDefault, k32, k64 };
enum : uint32_t {
  kRegNone = 0,
  kRegSz = 1,
  kRegExpandSz = 2,
  kRegBinary = 3,
  kRegDword = 4,
  kRegMultiSz = 7,
  kRegQword = 11,
};

// An open key; closed by the destructor. Value and key names match without
// regard to case. The empty value name is the key's default value.
class RegKey {
 public:
  virtual ~RegKey() = default;
  // The raw bytes of the value as stored (strings as UTF-16LE with their
  // NUL when the writer stored one).
  virtual SysError QueryValue(const u16string& name, uint32_t* type,
                              std::vector<uint8_t>* data) = 0;
  virtual SysError SetValue(const u16string& name, uint32_t type, const void* data,
                            size_t size) = 0;
  virtual SysError DeleteValue(const u16string& name) = 0;
  // kErrNoMoreItems past the last one. Order is stable between changes.
  virtual SysError EnumKey(uint32_t index, u16string* name) = 0;
  virtual SysError EnumValue(uint32_t index, u16string* name, uint32_t* type) = 0;
  // Deletes a sub-key that has no sub-keys of its own (RegDeleteKeyEx), in
  // this key's view.
  virtual SysError DeleteSubKey(const u16string& name) = 0;
  // Opens a sub-key (a relative path) of this key in its view, as
  // RegOpenKeyEx on this handle does; kErrFileNotFound when it is missing.
  // Cheaper than opening the whole path from the root again.
  virtual SysError OpenSubKey(const u16string& name, bool write, std::unique_ptr<RegKey>* key) = 0;
};

class Registry {
 public:
  virtual ~Registry() = default;
  // kErrFileNotFound when the key does not exist.
  virtual SysError OpenKey(RegRoot root, const u16string& path, RegView view, bool write,
                           std::unique_ptr<RegKey>* key) = 0;
  // Opens or creates the key and its missing parents, with write access.
  virtual SysError CreateKey(RegRoot root, const u16string& path, RegView view,
                             std::unique_ptr<RegKey>* key) = 0;
};

// Forwards every call to its target; a test overrides one method.
class RegKeyWrapper : public RegKey {
 public:
  // Owns the key it wraps.
  explicit RegKeyWrapper(std::unique_ptr<RegKey> target) : target_(std::move(target)) {}
  RegKey* target() const { return target_.get(); }

  SysError QueryValue(const u16string& name, uint32_t* type, std::vector<uint8_t>* data) override {
    return target_->QueryValue(name, type, data);
  }
  SysError SetValue(const u16string& name, uint32_t type, const void* data, size_t size) override {
    return target_->SetValue(name, type, data, size);
  }
  SysError DeleteValue(const u16string& name) override { return target_->DeleteValue(name); }
  SysError EnumKey(uint32_t index, u16string* name) override {
    return target_->EnumKey(index, name);
  }
  SysError EnumValue(uint32_t index, u16string* name, uint32_t* type) override {
    return target_->EnumValue(index, name, type);
  }
  SysError DeleteSubKey(const u16string& name) override { return target_->DeleteSubKey(name); }
  SysError OpenSubKey(const u16string& name, bool write, std::unique_ptr<RegKey>* key) override {
    return target_->OpenSubKey(name, write, key);
  }

 private:
  std::unique_ptr<RegKey> target_;
};

// Forwards every call to its target; a test overrides one method.
class RegistryWrapper : public Registry {
 public:
  explicit RegistryWrapper(Registry* target) : target_(target) {}
  Registry* target() const { return target_; }

  SysError OpenKey(RegRoot root, const u16string& path, RegView view, bool write,
                   std::unique_ptr<RegKey>* key) override {
    return target_->OpenKey(root, path, view, write, key);
  }
  SysError CreateKey(RegRoot root, const u16string& path, RegView view,
                     std::unique_ptr<RegKey>* key) override {
    return target_->CreateKey(root, path, view, key);
  }

 private:
  Registry* target_;
};

// The backend's production instance; lives for the whole process.
Registry* DefaultRegistry();

}  // namespace kfp

#endif  // KFP_PLATFORM_REGISTRY_H_
