// Present devices with their hardware IDs and installed drivers.
//
// Both operations walk the present devices of every class through the
// platform's device service and read each driver's software key below
// HKLM\SYSTEM\CurrentControlSet\Control\Class. A "USB Composite Device" is
// never looked at; a device with a problem counts as driver 0.0.0.1 of
// 12/26/2012 and its key is not read.
#ifndef KFP_SYSINFO_DEVICES_H_
#define KFP_SYSINFO_DEVICES_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kfpcore.h"

namespace kfp {

constexpr const char16_t* kDriverClassRoot = u"SYSTEM\\CurrentControlSet\\Control\\Class";

// Lists the present devices that have hardware IDs, in the system's order.
// 1, or 0 when the walk ended with an error other than the end of the list
// (the devices before it stay listed); 1 also when no device set was had.
int EnumerateSystemHWID(std::vector<SYSTEM_HWID>* list);
// The same without the driver dates, which the applicability filters do not
// read: one registry value less per device.
int EnumerateDevicesToMatch(std::vector<SYSTEM_HWID>* list);

// The installed driver version of the first present device whose first
// hardware ID matches one of `items` (CompareHWID) and that has a version.
// `size` is the byte count of `dest`: it is cleared, and the version is
// cut to size / 2 - 1 units. Empty when no matching driver is installed;
// a `size` below one character leaves `dest` untouched.
void GetDriverVersion(const SYSTEM_HWID* items, size_t count, char16_t* dest, uint32_t size);

void ClearHardwareList(std::vector<SYSTEM_HWID>* list);

// "%02d/%02d/%04d" (month, day, year) of a file time, in UTC. False for a
// time that has no calendar date (the top bit set).
bool FileTimeToDriverDate(uint64_t file_time, char16_t (&out)[30]);

// Copies a hardware-ID list (strings ending in an empty one) into the
// record's 256-unit field: whole strings while they fit with the list's
// end, the first one cut only when it alone is too long.
void CopyHardwareIds(const std::vector<char16_t>& ids, char16_t (&field)[256]);

}  // namespace kfp

#endif  // KFP_SYSINFO_DEVICES_H_
