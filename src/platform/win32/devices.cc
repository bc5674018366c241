// Present devices through SetupAPI and the configuration manager.
#include "platform/devices.h"

#include "platform/win32/win32.h"

#include <cfgmgr32.h>
#include <setupapi.h>

namespace kfp {
namespace win32 {
namespace {

// A registry property of the device: asks for the size first, then reads.
// False when the device has no such property.
bool ReadProperty(HDEVINFO set, SP_DEVINFO_DATA* info, DWORD property,
                  std::vector<char16_t>* units) {
  DWORD type = 0, size = 0;
  // The first call passes no buffer, so ERROR_INSUFFICIENT_BUFFER with a byte count in size is the
  // good outcome. Success or a zero size means there is no data worth a second call.
  if (SetupDiGetDeviceRegistryPropertyW(set, info, property, &type, nullptr, 0, &size) ||
      GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0)
    return false;
  // Two spare units keep a list that the system stored unterminated ended.
  units->assign(size / sizeof(char16_t) + 2, 0);
  DWORD got = 0;
  // The limit passed is size, not the length of the vector, so the spare units stay zero. A value
  // of 10 bytes gets 5 + 2 = 7 units, of which the call can fill 5.
  if (!SetupDiGetDeviceRegistryPropertyW(set, info, property, &type,
                                         reinterpret_cast<BYTE*>(units->data()), size, &got))
    return false;
  return true;
}

// The strings of a multi-string, each NUL-terminated, then an empty one.
std::vector<char16_t> NormalizeList(const std::vector<char16_t>& raw) {
  std::vector<char16_t> out;
  size_t i = 0;
  // An empty string ends the list, so whatever follows it is dropped. The units A 0 B 0 0 0 0 come
  // out as A 0 B 0 0, and an empty list as a single 0.
  while (i < raw.size() && raw[i] != 0) {
    while (i < raw.size() && raw[i] != 0) out.push_back(raw[i++]);
    out.push_back(0);
    ++i;
  }
  out.push_back(0);
  return out;
}

class Win32DeviceSet : public DeviceSet {
 public:
  explicit Win32DeviceSet(HDEVINFO set) : set_(set) {}
  ~Win32DeviceSet() override { SetupDiDestroyDeviceInfoList(set_); }

  SysError GetDevice(uint32_t index, DeviceProperties* device) override {
    *device = DeviceProperties();
    SP_DEVINFO_DATA info;
    info.cbSize = sizeof(info);
    if (!SetupDiEnumDeviceInfo(set_, index, &info)) {
      DWORD code = GetLastError();
      if (code == ERROR_NO_MORE_ITEMS) return FromCode(code);
      return LastError();
    }
    DWORD needed = 0;
    SetupDiGetDeviceInstanceIdW(set_, &info, nullptr, 0, &needed);
    if (needed > 0) {
      std::vector<wchar_t> id(needed + 1, 0);
      if (SetupDiGetDeviceInstanceIdW(set_, &info, id.data(), needed, nullptr))
        device->instance_id = U(id.data());
    }
    wchar_t desc[512] = {};
    DWORD type = 0;
    if (SetupDiGetDeviceRegistryPropertyW(set_, &info, SPDRP_DEVICEDESC, &type,
                                          reinterpret_cast<BYTE*>(desc), sizeof(desc) - 2,
                                          nullptr)) {
      device->has_description = true;
      device->description = U(desc);
    }
    ULONG status = 0, problem = 0;
    if (CM_Get_DevNode_Status(&status, &problem, info.DevInst, 0) == CR_SUCCESS) {
      device->has_status = true;
      device->status = status;
      device->problem = problem;
    }
    std::vector<char16_t> units;
    if (ReadProperty(set_, &info, SPDRP_HARDWAREID, &units)) {
      device->has_hardware_ids = true;
      device->hardware_ids = NormalizeList(units);
    }
    if (ReadProperty(set_, &info, SPDRP_DRIVER, &units)) {
      device->has_driver_key = true;
      device->driver_key = u16string(units.data());
    }
    return SysError::Ok();
  }

 private:
  HDEVINFO set_;
};

class Win32Devices : public Devices {
 public:
  SysError OpenPresentDevices(std::unique_ptr<DeviceSet>* set) override {
    set->reset();
    HDEVINFO h = SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
    if (h == INVALID_HANDLE_VALUE) return LastError();
    // The new object takes over the handle and destroys the list with itself.
    set->reset(new Win32DeviceSet(h));
    return SysError::Ok();
  }
};

}  // namespace
}  // namespace win32

Devices* DefaultDevices() {
  static win32::Win32Devices devices;
  return &devices;
}

}  // namespace kfp
