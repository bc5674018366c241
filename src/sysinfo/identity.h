// Machine identity from the SMBIOS table, the maker test and the ACPI
// touchpad probe.
#ifndef KFP_SYSINFO_IDENTITY_H_
#define KFP_SYSINFO_IDENTITY_H_

#include <cstddef>
#include <cstdint>

#include "kfpcore.h"

namespace kfp {

// The maker's ACPI control device.
constexpr const char16_t* kMakerAcpiDevice = u"\\\\.\\KMCACPI";

// Fills `identity` afresh (all 1672 bytes) from the firmware table, or WMI
// when the firmware-table service gives nothing. 1 when the maker's ACPI
// control device opened, else -1. Calls are serialised.
int Sys_GetSystemInformation(MACHINE_IDENTITY* identity);

// The walk: fills the text and enclosure fields of `identity` from `size`
// bytes of SMBIOS structures (no header). Safe on any bytes. Leaves
// AcpiInterfacePresent alone and does not clear the record first.
void Sys_ReadSmbiosStructures(const uint8_t* data, size_t size, MACHINE_IDENTITY* identity);

// True when the system or else the board manufacturer contains "KELO"
// after being upper-cased in place (the record keeps the upper case).
bool Sys_IsMakerMachine(MACHINE_IDENTITY* identity);

// 0 when a present ACPI device's instance ID contains "ETD", else -1.
int getmydevice();

}  // namespace kfp

#endif  // KFP_SYSINFO_IDENTITY_H_
