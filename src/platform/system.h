// Facts about the running system that the core asks the platform for.
//
// One production instance per backend (DefaultSystemInfo), installed as
// Platform::system. A test swaps the pointer for an instance that answers
// as another machine would (SystemInfoWrapper below).
#ifndef KFP_PLATFORM_SYSTEM_H_
#define KFP_PLATFORM_SYSTEM_H_

#include "platform/platform.h"

namespace kfp {

class SystemInfo {
 public:
  virtual ~SystemInfo() = default;

  // True when this 32-bit process runs on a 64-bit system (IsWow64Process
  // of the current process, looked up at run time); false when the routine
  // is missing or fails. The answer does not change while the process runs.
  // Thread-safe.
  virtual bool IsWow64() = 0;

  // The version routines below answer false where the system lacks the
  // routine.
  //
  // GetVersion: major in the low byte, minor in the second byte, build in
  // the high word. Thread-safe.
  virtual bool GetVersion(uint32_t* packed) = 0;
  // GetProductInfo (looked up in kernel32 at run time): the product type
  // for the given OS and service-pack versions. Thread-safe.
  virtual bool GetProductInfo(uint32_t major, uint32_t minor, uint32_t sp_major, uint32_t sp_minor,
                              uint32_t* product_type) = 0;
  // RtlGetNtVersionNumbers (looked up in ntdll at run time): the true
  // version whatever the program's manifest says; the build as the routine
  // gives it (flags in the high bits). Thread-safe.
  virtual bool GetNtVersionNumbers(uint32_t* major, uint32_t* minor, uint32_t* build) = 0;
  // The system folder (GetSystemDirectoryW) with a trailing backslash, where
  // LoadLibrary looks for a bare name after the program's folder; empty
  // when unknown. Thread-safe.
  virtual u16string SystemFolder() = 0;
};

// Forwards every call to its target; a test overrides one method.
class SystemInfoWrapper : public SystemInfo {
 public:
  explicit SystemInfoWrapper(SystemInfo* target) : target_(target) {}
  SystemInfo* target() const { return target_; }

  bool IsWow64() override { return target_->IsWow64(); }
  bool GetVersion(uint32_t* packed) override { return target_->GetVersion(packed); }
  bool GetProductInfo(uint32_t major, uint32_t minor, uint32_t sp_major, uint32_t sp_minor,
                      uint32_t* product_type) override {
    return target_->GetProductInfo(major, minor, sp_major, sp_minor, product_type);
  }
  bool GetNtVersionNumbers(uint32_t* major, uint32_t* minor, uint32_t* build) override {
    return target_->GetNtVersionNumbers(major, minor, build);
  }
  u16string SystemFolder() override { return target_->SystemFolder(); }

 private:
  SystemInfo* target_;
};

// The backend's production instance; lives for the whole process.
SystemInfo* DefaultSystemInfo();

}  // namespace kfp

#endif  // KFP_PLATFORM_SYSTEM_H_
