// The posix backend's production services.
#include "platform/posix/posix.h"
#include "platform/firmware.h"

namespace kfp {

Platform& DefaultPlatform() {
  static Platform* platform = [] {
    auto* p = new Platform;
    p->files = posix::Files();
    p->security = posix::SecurityService();
    p->profile = posix::ProfileService();
    p->registry = posix::RegistryService();
    p->ipc = posix::IpcService();
    p->ui = posix::UiService();
    p->process = posix::ProcessService();
    p->crypto = posix::CryptoService();
    p->http = posix::HttpService();
    p->firmware = DefaultFirmware();
    return p;
  }();
  return *platform;
}

}  // namespace kfp
