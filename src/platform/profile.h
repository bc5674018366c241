// INI profile files, read and written with Windows semantics.
//
// One production instance per backend (DefaultProfile), installed as
// Platform::profile.
#ifndef KFP_PLATFORM_PROFILE_H_
#define KFP_PLATFORM_PROFILE_H_

#include <cstddef>
#include <cstdint>

#include "platform/errors.h"

namespace kfp {

// Section and key names match without regard to case; surrounding blanks of
// keys and values are dropped, as are one pair of quotes around a value. A
// UTF-16 file (FF FE) stays UTF-16 when written, other files are ANSI.
class Profile {
 public:
  virtual ~Profile() = default;
  // The value cut to capacity - 1 characters (GetPrivateProfileString);
  // `def` when the key is missing.
  virtual u16string GetString(const u16string& section, const u16string& key, const u16string& def,
                              const u16string& file, size_t capacity) = 0;
  // GetPrivateProfileInt: leading number of the value, `def` when missing.
  virtual uint32_t GetInt(const u16string& section, const u16string& key, int32_t def,
                          const u16string& file) = 0;
  // WritePrivateProfileString; a null value deletes the key.
  virtual bool WriteString(const u16string& section, const u16string& key, const char16_t* value,
                           const u16string& file) = 0;
};

// Forwards every call to its target; a test overrides one method.
class ProfileWrapper : public Profile {
 public:
  explicit ProfileWrapper(Profile* target) : target_(target) {}
  Profile* target() const { return target_; }

  u16string GetString(const u16string& section, const u16string& key, const u16string& def,
                      const u16string& file, size_t capacity) override {
    return target_->GetString(section, key, def, file, capacity);
  }
  uint32_t GetInt(const u16string& section, const u16string& key, int32_t def,
                  const u16string& file) override {
    return target_->GetInt(section, key, def, file);
  }
  bool WriteString(const u16string& section, const u16string& key, const char16_t* value,
                   const u16string& file) override {
    return target_->WriteString(section, key, value, file);
  }

 private:
  Profile* target_;
};

// The backend's production instance; lives for the whole process.
Profile* DefaultProfile();

}  // namespace kfp

#endif  // KFP_PLATFORM_PROFILE_H_
