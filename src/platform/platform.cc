#include "platform/platform.h"

namespace kfp {

namespace {
Platform g_override;
Platform* g_current = nullptr;
}  // namespace

Platform& Sys() {
  Platform* p = g_current;
  return p != nullptr ? *p : DefaultPlatform();
}

void SetPlatform(const Platform* platform) {
  if (platform == nullptr) {
    g_current = nullptr;
    return;
  }
  g_override = *platform;
  g_current = &g_override;
}

}  // namespace kfp
