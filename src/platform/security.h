// Owners and access lists of files.
//
// One production instance per backend (DefaultSecurity), installed as
// Platform::security.
#ifndef KFP_PLATFORM_SECURITY_H_
#define KFP_PLATFORM_SECURITY_H_

#include "platform/errors.h"

namespace kfp {

class Security {
 public:
  virtual ~Security() = default;
  // Enables the take-ownership privilege and makes the process's user the
  // owner of `path`. True on success.
  virtual bool TakeOwnership(const u16string& path) = 0;
  // Replaces the access list of `path` by one "allow" entry for the named
  // account (empty: the process's own account) with `mask`.
  virtual bool SetPermission(const u16string& path, const u16string& account, uint32_t mask) = 0;
  // The name of the account the process runs under.
  virtual u16string CurrentUserName() = 0;
};

// Forwards every call to its target; a test overrides one method.
class SecurityWrapper : public Security {
 public:
  explicit SecurityWrapper(Security* target) : target_(target) {}
  Security* target() const { return target_; }

  bool TakeOwnership(const u16string& path) override { return target_->TakeOwnership(path); }
  bool SetPermission(const u16string& path, const u16string& account, uint32_t mask) override {
    return target_->SetPermission(path, account, mask);
  }
  u16string CurrentUserName() override { return target_->CurrentUserName(); }

 private:
  Security* target_;
};

// The backend's production instance; lives for the whole process.
Security* DefaultSecurity();

}  // namespace kfp

#endif  // KFP_PLATFORM_SECURITY_H_
