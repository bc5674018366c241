// The win32 backend's production services.
#include "platform/platform.h"

#include "platform/wrappers.h"

namespace kfp {

Platform& DefaultPlatform() {
  static Platform platform = [] {
    Platform p;
    p.files = DefaultFileSystem();
    p.security = DefaultSecurity();
    p.profile = DefaultProfile();
    p.registry = DefaultRegistry();
    p.ipc = DefaultIpc();
    p.ui = DefaultUi();
    p.process = DefaultProcess();
    p.firmware = DefaultFirmware();
    p.crypto = DefaultCrypto();
    p.http = DefaultHttp();
    p.system = DefaultSystemInfo();
    p.devices = DefaultDevices();
    p.tasks = DefaultTaskScheduler();
    p.accounts = DefaultAccounts();
    p.locale = DefaultLocale();
    p.xml = DefaultXml();
    p.processes = DefaultProcesses();
    p.trust = DefaultTrust();
    p.environment = DefaultEnvironment();
    return p;
  }();
  return platform;
}

}  // namespace kfp
