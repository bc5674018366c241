// Present devices of the machine (the device-installation interface).
//
// One production instance per backend (DefaultDevices), installed as
// Platform::devices. A test swaps the pointer for an instance that serves
// fixture devices (DevicesWrapper below).
#ifndef KFP_PLATFORM_DEVICES_H_
#define KFP_PLATFORM_DEVICES_H_

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace kfp {

// Node status bits of the configuration manager that the core looks at.
enum : uint32_t {
  kDnDriverLoaded = 0x00000002,
  kDnStarted = 0x00000008,
  kDnHasProblem = 0x00000400,
};

// What the system records about one device. Each property may be missing;
// the has_* flags say whether it was read.
struct DeviceProperties {
  u16string instance_id;  // "PCI\VEN_8086&DEV_A370&...\3&11583659&0&A3"
  bool has_description = false;
  u16string description;  // device description, at most 511 units
  bool has_status = false;
  uint32_t status = 0;   // kDn* bits
  uint32_t problem = 0;  // problem code when kDnHasProblem is set
  bool has_hardware_ids = false;
  // The hardware-ID list as stored: NUL-terminated strings, then an empty
  // one (so the list ends in two NULs).
  std::vector<char16_t> hardware_ids;
  bool has_driver_key = false;
  // The driver's software key below SYSTEM\CurrentControlSet\Control\Class:
  // class GUID, backslash, instance number ("{4d36e972-...}\0001").
  u16string driver_key;
};

// A snapshot of devices, freed by the destructor. One owner; not
// thread-safe.
class DeviceSet {
 public:
  virtual ~DeviceSet() = default;
  // Device `index` (0, 1, 2, ... in the system's order). kErrNoMoreItems
  // past the last one; any other error ends the walk as a failure.
  virtual SysError GetDevice(uint32_t index, DeviceProperties* device) = 0;
};

class Devices {
 public:
  virtual ~Devices() = default;
  // The present devices of every class, with no enumerator filter.
  virtual SysError OpenPresentDevices(std::unique_ptr<DeviceSet>* set) = 0;
};

// Forwards every call to its target; owns the set it wraps.
class DeviceSetWrapper : public DeviceSet {
 public:
  explicit DeviceSetWrapper(std::unique_ptr<DeviceSet> target) : target_(std::move(target)) {}
  DeviceSet* target() const { return target_.get(); }
  SysError GetDevice(uint32_t index, DeviceProperties* device) override {
    return target_->GetDevice(index, device);
  }

 private:
  std::unique_ptr<DeviceSet> target_;
};

// Forwards every call to its target; a test overrides one method.
class DevicesWrapper : public Devices {
 public:
  explicit DevicesWrapper(Devices* target) : target_(target) {}
  Devices* target() const { return target_; }

  SysError OpenPresentDevices(std::unique_ptr<DeviceSet>* set) override {
    return target_->OpenPresentDevices(set);
  }

 private:
  Devices* target_;
};

// The backend's production instance; lives for the whole process.
Devices* DefaultDevices();

}  // namespace kfp

#endif  // KFP_PLATFORM_DEVICES_H_
