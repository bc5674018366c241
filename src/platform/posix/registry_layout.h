// Where the posix registry keeps a key in the machine image.
#ifndef KFP_PLATFORM_POSIX_REGISTRY_LAYOUT_H_
#define KFP_PLATFORM_POSIX_REGISTRY_LAYOUT_H_

#include <string>

#include "platform/registry.h"

namespace kfp {
namespace posix {

// Test helper: the native folder of a registry key as the registry service
// would place it (after the 32-bit view's redirection), without creating it.
std::string RegistryKeyFolderForTest(RegRoot root, const u16string& path, RegView view);

}  // namespace posix
}  // namespace kfp

#endif  // KFP_PLATFORM_POSIX_REGISTRY_LAYOUT_H_
