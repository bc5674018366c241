// Shared helpers of the posix backend. Included only by src/platform/posix/.
#ifndef KFP_PLATFORM_POSIX_POSIX_H_
#define KFP_PLATFORM_POSIX_POSIX_H_

#include "platform/platform.h"
#include "platform/posix/image.h"

#endif  // KFP_PLATFORM_POSIX_POSIX_H_
