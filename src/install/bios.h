// BIOS update: the flash tool run, the records kept across the restart,
// the UEFI step after a 0x100 result, and the post-restart judgement.
#ifndef KFP_INSTALL_BIOS_H_
#define KFP_INSTALL_BIOS_H_

#include <cstdint>

#include "catalogue/item.h"

namespace kfp {

constexpr const char16_t* kRomWriteAppPathsKey =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\RomWrite.exe";
constexpr const char16_t* kRomWriteProgram = u"RomWrite.exe";
constexpr const char16_t* kRomWriteVersionAssistant = u"SOFTWARE\\KELO\\RomWrite\\DisplayVersion";
constexpr const char16_t* kBiosFlashKey = u"SOFTWARE\\KELO\\BFTK60\\BIOSFLASH";
constexpr uint32_t kBiosFlashSucceeded = 0x212;

// Runs the flash tool on the item's image in `working_folder` and waits
// for it, dispatching the thread's messages. 1 when the tool reported
// success (Error Code 0x212), 0 otherwise.
int FlashBIOSImage(const UPDATE_ITEM& item, const char16_t* working_folder);

// Records the expected BIOS version for the check after the restart; with
// no item, deletes the records instead (BIOSMode stays).
void SetBIOSVersionString(const UPDATE_ITEM* item, const char16_t* current_bios, int32_t mode);

// The UEFI step on the values the run handed over (install_state.h), in
// run mode `mode`. 0 at once when nothing was handed over in this process;
// the hand-over is used up by the call.
int UpdateBIOSInUEFI(const char16_t* model, int32_t mode);

// Judges a pending BIOS flash against the machine's BIOS version, once per
// process, records the result and deletes the records.
void CheckBIOSUpdate(const char16_t* model, const char16_t* current_bios);
// True when the check after a restart judged the flash of `version`: the
// BIOS item that comes back then has its history entry. The note stays
// until ClearBIOSJudged, once that item is out of the session.
bool IsBIOSJudged(const char16_t* version);
void ClearBIOSJudged();

}  // namespace kfp

#endif  // KFP_INSTALL_BIOS_H_
