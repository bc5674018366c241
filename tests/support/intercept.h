// One interceptor over every service of the seam, and over every object a
// service hands out: before each call it asks a hook, which may count the
// call or make it fail. The fault kit (faults.h) and the census (census.h)
// are two hooks over it.
//
// Adding a service: its operations go into KFP_SEAM_OPS below and its
// interceptor into intercept.cc (a class over the service's wrapper, one
// KFP_ASK per method, and a line in InterceptedPlatform).
#ifndef KFP_TESTS_SUPPORT_INTERCEPT_H_
#define KFP_TESTS_SUPPORT_INTERCEPT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace kfptest {

// Every operation of the seam: X(op, service, counted by the census). The
// text a rule can match is given after each group. A failed call answers
// as the system does when the call fails: the error for a SysError, false,
// 0, an empty text or null otherwise, and a method without a result is not
// made at all. Trace output, the thread id and the monotonic clock serve
// every trace line and every wait: the census does not count them as
// reaching the system.
// clang-format off
#define KFP_SEAM_OPS(X)                                                                    \
  /* FileSystem (the path; MoveFile and CopyFile: the target), File (the path it was       \
     opened with) */                                                                       \
  X(kOpenFile, files, true) X(kRead, files, true) X(kWrite, files, true)                   \
  X(kSeek, files, true) X(kTruncate, files, true) X(kFlush, files, true)                   \
  X(kGetSize, files, true) X(kGetAttributes, files, true) X(kCreateDirectory, files, true) \
  X(kRemoveDirectory, files, true) X(kDeleteFile, files, true) X(kMoveFile, files, true)   \
  X(kCopyFile, files, true) X(kListDirectory, files, true) X(kSetAttributes, files, true)  \
  X(kGetFreeSpace, files, true) X(kGetShortPathName, files, true) X(kGetFileStamp, files, true)\
  /* Registry (the key path), RegKey (key path \ value or sub-key name; the enumerations:  \
     the key path) */                                                                      \
  X(kRegOpenKey, registry, true) X(kRegCreateKey, registry, true)                          \
  X(kRegQueryValue, registry, true) X(kRegSetValue, registry, true)                        \
  X(kRegDeleteValue, registry, true) X(kRegDeleteSubKey, registry, true)                   \
  X(kRegEnumKey, registry, true) X(kRegEnumValue, registry, true)                          \
  /* Http (the agent; the URL), its session (the host), connection (the object), request   \
     (its object) */                                                                       \
  X(kHttpOpenSession, http, true) X(kHttpCanonicalizeUrl, http, true)                      \
  X(kHttpCrackUrl, http, true) X(kHttpInstallStatusCallback, http, true)                   \
  X(kHttpConnect, http, true) X(kHttpOpenRequest, http, true) X(kHttpAddHeader, http, true) \
  X(kHttpSend, http, true) X(kHttpQueryInfo, http, true)                                   \
  X(kHttpSetReceiveTimeout, http, true) X(kHttpSetConnectTimeout, http, true)              \
  X(kHttpSetSendTimeout, http, true) X(kHttpRead, http, true)                              \
  X(kHttpCredentialsDialog, http, true) X(kHttpCancel, http, true)                         \
  /* Security (the path; CurrentUserName: none; SetPermission's arguments account, mask) */\
  X(kTakeOwnership, security, true) X(kSetPermission, security, true)                      \
  X(kCurrentUserName, security, true)                                                      \
  /* Profile (the file) */                                                                 \
  X(kProfileGetString, profile, true) X(kProfileGetInt, profile, true)                     \
  X(kProfileWriteString, profile, true)                                                    \
  /* Ipc (the object's name) */                                                            \
  X(kCreateMutex, ipc, true) X(kOpenMutex, ipc, true) X(kOpenSharedMemory, ipc, true)      \
  X(kCreateSharedMemory, ipc, true)                                                        \
  /* Ui (the message name, the title, the text of the box; PostMessage: the window in \
     decimal, the arguments window, message, wparam, lparam; MessageBox's arguments     \
     caption, type, owner) */                                         \
  X(kRegisterWindowMessage, ui, true) X(kPostMessage, ui, true) X(kFindWindow, ui, true)   \
  X(kMessageBox, ui, true)                                                                 \
  /* Process (LoadLibrary: the path; Symbol: the name; debug output: the text) */          \
  X(kHostExecutablePath, process, true) X(kModulePath, process, true)                      \
  X(kPinModule, process, true) X(kLoadLibrary, process, true) X(kSymbol, process, true)    \
  X(kDebugOutputA, process, false) X(kDebugOutputW, process, false)                        \
  X(kGetLocalTime, process, true) X(kSleep, process, true)                                 \
  X(kMonotonicMicros, process, false) X(kSleepUntil, process, false)                       \
  X(kCurrentThreadId, process, false) X(kUserDefaultUILanguage, process, true)             \
  X(kToAnsi, process, true) X(kFromAnsi, process, true) X(kCreateUuid, process, true)      \
  /* Firmware (OpenDevice: the path) */                                                    \
  X(kGetSmbiosTable, firmware, true) X(kGetSmbiosTableFromWmi, firmware, true)             \
  X(kOpenDevice, firmware, true) X(kEnumerateAcpiDevices, firmware, true)                  \
  /* Crypto, its ciphers and hashes (none) */                                              \
  X(kOpenAes, crypto, true) X(kOpenSha256, crypto, true) X(kVerifyPss, crypto, true)       \
  X(kAesUpdate, crypto, true) X(kAesFinal, crypto, true) X(kSha256Update, crypto, true)    \
  X(kSha256Finish, crypto, true)                                                           \
  /* SystemInfo (none) */                                                                  \
  X(kIsWow64, system, true) X(kGetVersion, system, true) X(kGetProductInfo, system, true)  \
  X(kGetNtVersionNumbers, system, true) X(kSystemFolder, system, true)                     \
  /* Devices and the device set (none) */                                                  \
  X(kOpenPresentDevices, devices, true) X(kGetDevice, devices, true)                       \
  /* TaskScheduler (none), its session (the task's name) */                                \
  X(kTaskConnect, tasks, true) X(kTaskExists, tasks, true) X(kTaskDelete, tasks, true)     \
  X(kTaskRegister, tasks, true)                                                            \
  /* Accounts (the query; the SID) */                                                      \
  X(kQueryWmiStrings, accounts, true) X(kLookupSidName, accounts, true)                    \
  /* Locale (none) */                                                                      \
  X(kSystemDefaultLcid, locale, true) X(kUserGeoNation, locale, true)                      \
  /* Xml (the path; LoadText: none) */                                                     \
  X(kXmlLoadFile, xml, true) X(kXmlStreamFile, xml, true) X(kXmlLoadText, xml, true)       \
  /* Processes (the file started), the child process (the same) */                         \
  X(kShellExecute, processes, true) X(kPumpMessages, processes, true)                      \
  X(kChildWait, processes, true) X(kChildExitCode, processes, true)                        \
  /* Trust and its checks (the path) */                                                    \
  X(kTrustVerify, trust, true) X(kTrustClose, trust, true)                                 \
  /* Environment (the text to expand; the variable's name) */                              \
  X(kEnvExpand, environment, true) X(kEnvSet, environment, true) X(kEnvGet, environment, true)
// clang-format on

enum class FaultOp {
#define KFP_OP_ENUM(op, service, counted) op,
  KFP_SEAM_OPS(KFP_OP_ENUM)
#undef KFP_OP_ENUM
      kCount
};

// The Platform member the operation belongs to ("files", "registry", ...).
const char* ServiceOf(FaultOp op);
// The operation's name without its k ("OpenFile").
const char* NameOf(FaultOp op);
// Whether the census counts a call as reaching the system.
bool CountedByCensus(FaultOp op);

// Marks a wrapper that forwards every call unchanged and only records
// (calls, arguments, trace lines): the census does not count it as an
// injected answer. An observer that can be told to answer for itself
// notes it with CensusNoteInjection (support/census.h) when it does.
class Observer {
 public:
  virtual ~Observer() = default;
};

// The arguments of a call besides its text, as texts (numbers in decimal),
// for the operations whose list above names them.
using CallArgs = std::vector<std::u16string>;

// What a hook makes of a call it does not let through: a fault (`error`),
// or an answer (`answered`): the call is not made and returns `value`, or
// succeeds with `text` as its text result.
struct Outcome {
  kfp::SysError error;
  bool answered = false;
  uint64_t value = 0;
  int64_t native = 0;                          // the backend's own code beside an answer
  std::shared_ptr<const std::u16string> text;  // an answer that is a text
};

// Asked before every call that passes through an interceptor.
class CallHook {
 public:
  virtual ~CallHook() = default;
  // True when the call is to fail with *error instead of being forwarded.
  virtual bool Before(FaultOp op, const std::u16string& text, kfp::SysError* error) = 0;
  // What the interceptors ask: `args` as CallArgs says, null for the other
  // operations. True when the call is not forwarded (*outcome says how it
  // answers). By default a fault as Before says.
  virtual bool Ask(FaultOp op, const std::u16string& text, const CallArgs* args, Outcome* outcome) {
    (void)args;
    return Before(op, text, &outcome->error);
  }
  // Whether a failing write first lands the first half of its bytes.
  virtual bool WritesPartly() const { return false; }
};

// Interceptors over every service of `base` that ask `hook`; they are
// observers: only the answers the hook makes them give count as injected. A null
// service stays null. The record lives as long as this object.
class InterceptedPlatform {
 public:
  InterceptedPlatform(const kfp::Platform& base, CallHook* hook);
  ~InterceptedPlatform();
  InterceptedPlatform(const InterceptedPlatform&) = delete;
  InterceptedPlatform& operator=(const InterceptedPlatform&) = delete;
  const kfp::Platform& record() const { return record_; }

 private:
  struct Services;
  std::unique_ptr<Services> services_;
  kfp::Platform record_;
};

}  // namespace kfptest

#endif  // KFP_TESTS_SUPPORT_INTERCEPT_H_
