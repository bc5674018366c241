// Low-battery check before a download or an installation step, over the
// maker's power helper powerinfo.dll.
#ifndef KFP_NET_POWER_H_
#define KFP_NET_POWER_H_

#include <cstdint>

namespace kfp {

enum : uint32_t { kPowerGoOn = 1, kPowerStop = 2 };

// 1 when the run may go on, 2 when the user chose to stop while the main
// window was open. Blocks the calling thread while the low-battery message
// is up. Any trouble with the helper library lets the run go on.
uint32_t Sys_CheckPowerStatus();

}  // namespace kfp

#endif  // KFP_NET_POWER_H_
