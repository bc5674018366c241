// The win32 backend's production services.
#include "platform/win32/win32.h"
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

// Gathers the backend's services into one Platform table, through which callers reach files,
// registry, IPC and the rest. The table is filled on the first call, and later calls return a
// reference to the same object.
Platform& DefaultPlatform() {
  // Initialising a function-local static runs the lambda once, even when several threads make the
  // first call together; the others wait until it is filled.
  static Platform platform = [] {
    Platform p;
    p.files = win32::Files();
    p.security = win32::SecurityService();
    p.profile = win32::ProfileService();
    p.registry = win32::RegistryService();
    p.ipc = win32::IpcService();
    p.ui = win32::UiService();
    p.process = win32::ProcessService();
    p.crypto = win32::CryptoService();
    p.http = win32::HttpService();
    p.firmware = DefaultFirmware();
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
