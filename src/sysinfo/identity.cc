#include "sysinfo/identity.h"

#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/text.h"
#include "diag/trace.h"
#include "platform/firmware.h"
#include "platform/platform.h"
#include "sysinfo/smbios.h"

namespace kfp {

namespace {

// The table while it is walked; emptied and released when the walk ends.
// The lock keeps overlapping calls from sharing it.
std::mutex g_smbiosLock;
std::vector<uint8_t> g_smbiosData;

// The record is zeroed before the walk, so a table without an enclosure structure leaves
// EnclosureKind at 0, which reads as NB.
enum : uint8_t { kEnclosureNB = 0, kEnclosureAIO = 1, kEnclosureDT = 2 };

// The first `max` bytes of `s` without trailing blanks.
std::string Trimmed(std::string s, size_t max) {
  // The cut comes first so that blanks it exposes at the end go too: "AB  CD" with a max of 4
  // becomes "AB".
  if (s.size() > max) s.resize(max);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

template <size_t N>
void PutNarrow(char (&field)[N], const std::string& s) {
  CopyCut(field, N, s.c_str());
}

template <size_t N>
void PutWide(char16_t (&field)[N], const std::string& ansi) {
  CopyCut(field, N, Sys().process->FromAnsi(ansi));
}

void GetSMBIOSFromSystemAPI(Firmware* firmware) {
  std::vector<uint8_t> raw;
  if (firmware == nullptr || !firmware->GetSmbiosTable(&raw).ok()) return;
  if (raw.size() <= kRawSmbiosHeaderSize) return;
  uint32_t length = static_cast<uint32_t>(raw[4]) | (static_cast<uint32_t>(raw[5]) << 8) |
                    (static_cast<uint32_t>(raw[6]) << 16) | (static_cast<uint32_t>(raw[7]) << 24);
  // A header that claims more than the answer holds gets what is there.
  size_t available = raw.size() - kRawSmbiosHeaderSize;
  size_t take = length < available ? length : available;
  g_smbiosData.assign(raw.begin() + kRawSmbiosHeaderSize,
                      raw.begin() + kRawSmbiosHeaderSize + take);
}

// WMI wants COM on a thread whose apartment is ours to choose, so the query
// runs on a thread of its own; the caller waits for it without a limit.
void GetSMBIOSFromWMI(Firmware* firmware) {
  if (firmware == nullptr) return;
  std::vector<uint8_t> table;
  try {
    // The worker writes to `table` by reference, so the join must come before `table` is read or
    // goes out of scope.
    std::thread worker([firmware, &table] {
      // An exception that left the thread function would end the process through std::terminate,
      // so all are caught here and the table is emptied instead.
      try {
        std::vector<uint8_t> data;
        // Unlike the firmware answer, the WMI data is kept whole, with no header taken off.
        if (firmware->GetSmbiosTableFromWmi(&data).ok() && !data.empty()) {
          table = std::move(data);
          Dbg_Print("Copy SMBIOS data, size: %u\n", static_cast<unsigned>(table.size()));
        }
      } catch (...) {
        table.clear();
      }
    });
    worker.join();
  } catch (const std::system_error&) {
    Dbg_Print("Failed to create a thread to get SMBIOS from WMI!\n");
    return;
  }
  g_smbiosData = std::move(table);
}

void ReadEnclosure(const SmbiosStructure& s, MACHINE_IDENTITY* id) {
  // The whole byte, chassis-lock bit included: a locked desktop reads NB.
  uint8_t chassis = s.Byte(5);
  Dbg_Print("Enclosure Type Value : 0x%X\n", static_cast<unsigned>(chassis));
  if (chassis == 0x03) {
    id->EnclosureKind = kEnclosureDT;
    Dbg_Print("Enclosure Type : DT\n");
  } else if (chassis == 0x0D) {
    id->EnclosureKind = kEnclosureAIO;
    Dbg_Print("Enclosure Type : AIO\n");
  } else {
    id->EnclosureKind = kEnclosureNB;
    Dbg_Print("Enclosure Type : NB\n");
  }
}

// The upper-cased text is written back to the field before the search, so the match is made on
// what the field holds after the cut.
bool UpperContainsMaker(char* field, size_t cap) {
  Process* process = Sys().process;
  std::string upper = process->ToAnsi(ToUpper(process->FromAnsi(field)));
  CopyCut(field, cap, upper.c_str());
  return std::strstr(field, "KELO") != nullptr;
}

}  // namespace

void Sys_ReadSmbiosStructures(const uint8_t* data, size_t size, MACHINE_IDENTITY* id) {
  bool seen1 = false, seen2 = false, seen3 = false;
  SmbiosWalker walker(data, size);
  SmbiosStructure s;
  while (walker.Next(&s)) {
    switch (s.type) {
      case 0:  // BIOS information; the last one wins
        PutWide(id->BiosVersion, Trimmed(s.StringAt(5), 127));
        break;
      case 1:  // system information
        if (seen1) break;
        seen1 = true;
        PutNarrow(id->SystemManufacturer, Trimmed(s.StringAt(4), 255));
        PutNarrow(id->SystemSerialNumber, Trimmed(s.StringAt(7), 255));
        PutNarrow(id->Type1ModelA, Trimmed(s.StringAt(5), 63));
        PutWide(id->Type1Model, id->Type1ModelA);
        break;
      case 2:  // baseboard information
        if (seen2) break;
        seen2 = true;
        PutNarrow(id->BoardManufacturer, Trimmed(s.StringAt(4), 255));
        PutNarrow(id->BoardSerialNumber, Trimmed(s.StringAt(7), 255));
        PutNarrow(id->Type2ModelA, Trimmed(s.StringAt(5), 63));
        PutWide(id->Type2Model, id->Type2ModelA);
        break;
      case 3:  // system enclosure
        if (seen3) break;
        seen3 = true;
        ReadEnclosure(s, id);
        break;
      default: break;
    }
  }
}

// The result tells only whether the control device opened; the record may hold SMBIOS data with -1
// and lack it with 1. The lock is held for the whole call, the wait for WMI included.
int Sys_GetSystemInformation(MACHINE_IDENTITY* identity) {
  std::lock_guard<std::mutex> lock(g_smbiosLock);
  Dbg_Print("Sys_GetSystemInformation\n");
  std::memset(identity, 0, sizeof(*identity));
  Firmware* firmware = Sys().firmware;

  GetSMBIOSFromSystemAPI(firmware);
  Dbg_Print("after GetSMBIOSFromSystemAPI\n");
  if (g_smbiosData.empty()) {
    Dbg_Print("Get SMBios from WMI\n");
    GetSMBIOSFromWMI(firmware);
  }
  if (!g_smbiosData.empty()) {
    Sys_ReadSmbiosStructures(g_smbiosData.data(), g_smbiosData.size(), identity);
  }
  // Swapping with a temporary frees the memory, which clear() would not. The next call also relies
  // on finding the vector empty.
  std::vector<uint8_t>().swap(g_smbiosData);

  if (firmware != nullptr && firmware->OpenDevice(kMakerAcpiDevice)) {
    identity->AcpiInterfacePresent = 1;
    return 1;
  }
  identity->AcpiInterfacePresent = 0;
  return -1;
}

// The board field is upper-cased only when the system manufacturer did not match, so after an
// early match it keeps its case.
bool Sys_IsMakerMachine(MACHINE_IDENTITY* identity) {
  if (UpperContainsMaker(identity->SystemManufacturer, sizeof(identity->SystemManufacturer)))
    return true;
  return UpperContainsMaker(identity->BoardManufacturer, sizeof(identity->BoardManufacturer));
}

int getmydevice() {
  int result = -1;
  std::vector<u16string> ids;
  Firmware* firmware = Sys().firmware;
  if (firmware != nullptr && firmware->EnumerateAcpiDevices(&ids).ok()) {
    for (const u16string& id : ids) {
      // Only the first 259 units are searched, and the case must match.
      u16string cut = id.substr(0, 259);
      if (cut.find(u"ETD") != u16string::npos) {
        Dbg_PrintW(u"Hardware ID = %s\n", cut.c_str());
        result = 0;
        break;
      }
    }
  }
  Dbg_Print("getmydevice res = %d\n", result);
  return result;
}

}  // namespace kfp
