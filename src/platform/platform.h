// The platform seam: every service the core needs from the operating system.
//
// The core never includes an OS header. It asks Sys() for a service. Each
// backend (win32/, posix/) provides one production instance of every
// service; a test may swap any single service pointer in a copy of the
// Platform record (usually for the service's wrapper, declared beside the
// service, with one method overridden) and install it with SetPlatform().
//
// Text is UTF-16 (std::u16string) and paths are Windows paths
// ("C:\ProgramData\..."); the posix backend maps them into its machine image.
// Errors come back as Windows error codes (kErr*, platform/errors.h),
// translated by one table per backend, with the backend's raw code beside.
#ifndef KFP_PLATFORM_PLATFORM_H_
#define KFP_PLATFORM_PLATFORM_H_

#include "platform/errors.h"
// The services nearly every core file uses come with the record.
#include "platform/files.h"
#include "platform/ipc.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/security.h"
#include "platform/ui.h"

namespace kfp {

// The services kept in their own headers, included where used.
class Accounts;       // platform/accounts.h
class Crypto;         // platform/crypto.h
class Devices;        // platform/devices.h
class Environment;    // platform/environment.h
class Firmware;       // platform/firmware.h
class Http;           // platform/http.h
class Locale;         // platform/locale.h
class Processes;      // platform/processes.h
class SystemInfo;     // platform/system.h
class TaskScheduler;  // platform/task_scheduler.h
class Trust;          // platform/trust.h
class Xml;            // platform/xml.h

struct Platform {
  FileSystem* files = nullptr;
  Security* security = nullptr;
  Profile* profile = nullptr;
  Registry* registry = nullptr;
  Ipc* ipc = nullptr;
  Ui* ui = nullptr;
  Process* process = nullptr;
  Firmware* firmware = nullptr;
  Crypto* crypto = nullptr;
  Http* http = nullptr;
  SystemInfo* system = nullptr;
  Devices* devices = nullptr;
  TaskScheduler* tasks = nullptr;
  Accounts* accounts = nullptr;
  Locale* locale = nullptr;
  Xml* xml = nullptr;
  Processes* processes = nullptr;
  Trust* trust = nullptr;
  Environment* environment = nullptr;
};

// The backend's production services; lives for the whole process.
Platform& DefaultPlatform();

// The services in force. Never null.
Platform& Sys();

// Installs `platform` (copied) as the services in force; null restores the
// default. For tests; not thread-safe against concurrent core calls.
void SetPlatform(const Platform* platform);

}  // namespace kfp

#endif  // KFP_PLATFORM_PLATFORM_H_
