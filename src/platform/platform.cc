#include "platform/platform.h"

#include "base/format.h"

namespace kfp {

namespace {
Platform g_override;
Platform* g_current = nullptr;

std::string ToAnsiOfSys(const u16string& text) { return Sys().process->ToAnsi(text); }
u16string FromAnsiOfSys(const std::string& text) { return Sys().process->FromAnsi(text); }

// The formatter of the base layer converts through the platform's code page.
[[maybe_unused]] const bool g_codePageInstalled =
    (SetFormatCodePage(&ToAnsiOfSys, &FromAnsiOfSys), true);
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
