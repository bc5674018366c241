// The logon session of the posix backend's process, for session-local
// object names.
#ifndef KFP_PLATFORM_POSIX_SESSION_H_
#define KFP_PLATFORM_POSIX_SESSION_H_

#include <cstdint>

namespace kfp {
namespace posix {

// Logon session of this process for session-local object names: 1 unless
// set here or by the environment variable KFP_SESSION_ID.
void SetSessionId(uint32_t session);
uint32_t SessionId();

}  // namespace posix
}  // namespace kfp

#endif  // KFP_PLATFORM_POSIX_SESSION_H_
