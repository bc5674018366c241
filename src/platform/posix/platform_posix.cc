// The posix backend's production services.
#include "platform/posix/posix.h"
#include "platform/devices.h"
#include "platform/firmware.h"
#include "platform/system.h"
#include "platform/task_scheduler.h"
#include "platform/accounts.h"
#include "platform/locale.h"
#include "platform/xml.h"
#include "platform/processes.h"
#include "platform/environment.h"
#include "platform/trust.h"

namespace kfp {

// Builds the table of services once and returns that same table on later calls. The lambda runs
// inside the initialisation of a function-local static, so threads that race on the first call
// wait for a single, fully filled Platform. Some entries come from the posix namespace, the others
// from the Default functions.
Platform& DefaultPlatform() {
  static Platform* platform = [] {
    // Not deleted anywhere here, so a reference taken earlier survives static destruction at exit.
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
    p->system = DefaultSystemInfo();
    p->devices = DefaultDevices();
    p->tasks = DefaultTaskScheduler();
    p->accounts = DefaultAccounts();
    p->locale = DefaultLocale();
    p->xml = DefaultXml();
    p->processes = DefaultProcesses();
    p->trust = DefaultTrust();
    p->environment = DefaultEnvironment();
    return p;
  }();
  return *platform;
}

}  // namespace kfp
