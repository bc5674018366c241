// Task Scheduler 2.0: the tasks of the scheduler's root folder.
//
// The core builds each task as data (TaskDefinition) and hands it over; the
// backend turns it into the scheduler's own objects (COM on Windows) or into
// the Task Scheduler XML document that Windows keeps under
// C:\Windows\System32\Tasks (posix machine image).
//
// One production instance per backend (DefaultTaskScheduler), installed as
// Platform::tasks. A test swaps the pointer for a wrapper
// (TaskSchedulerWrapper below) that records the definitions or refuses a
// step.
//
// Failures say which step failed (TaskStep) and carry the scheduler's
// HRESULT in SysError::native; the posix backend gives the HRESULT Windows
// would give (0x8007xxxx for a Windows error code), so that traces read the
// same on both platforms.
#ifndef KFP_PLATFORM_TASK_SCHEDULER_H_
#define KFP_PLATFORM_TASK_SCHEDULER_H_

#include <cstdint>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace kfp {

// ---- The task as data ------------------------------------------------------

enum class TaskTriggerKind {
  kLogon,         // TASK_TRIGGER_LOGON, any user
  kRegistration,  // TASK_TRIGGER_REGISTRATION: when registered or updated
  kDaily,         // TASK_TRIGGER_DAILY
};

// Values as Task Scheduler numbers them.
// kUnset leaves the scheduler's default.
enum class TaskLogonType : int32_t { kUnset = -1, kInteractiveToken = 3 };  // TASK_LOGON_*
enum class TaskRunLevel : int32_t { kUnset = -1, kLua = 0, kHighest = 1 };  // TASK_RUNLEVEL_*
enum class TaskInstances : int32_t {                                        // TASK_INSTANCES_*
  kParallel = 0,
  kQueue = 1,
  kIgnoreNew = 2,
  kStopExisting = 3
};
enum : int32_t {  // TASK_COMPATIBILITY_*
  kTaskCompatibilityUnset = -1,
  kTaskCompatibilityV1 = 1,
  kTaskCompatibilityV2 = 2
};
enum : int32_t { kTaskCreateOrUpdate = 6 };  // TASK_CREATE_OR_UPDATE

// Empty texts are left unset, except where a field says otherwise.
struct TaskTrigger {
  TaskTriggerKind kind = TaskTriggerKind::kLogon;
  u16string id;
  u16string delay;                // logon and registration triggers
  u16string start_boundary;       // "YYYY-MM-DDThh:mm:ss", local time
  int32_t days_interval = 0;      // daily trigger (the scheduler keeps a short)
  u16string repetition_interval;  // an XML duration
  u16string repetition_duration;
  bool enabled = true;
};

struct TaskPrincipal {
  u16string id;
  u16string group_id;
  TaskLogonType logon_type = TaskLogonType::kInteractiveToken;
  TaskRunLevel run_level = TaskRunLevel::kHighest;
};

struct TaskSettings {
  bool apply = true;  // false: every setting keeps the scheduler's default
  bool stop_on_idle_end = false;
  bool allow_demand_start = true;
  bool start_when_available = true;
  bool disallow_start_if_on_batteries = false;
  bool run_only_if_idle = false;
  bool run_only_if_network_available = false;
  bool stop_if_going_on_batteries = false;
  u16string execution_time_limit = u"PT0S";
  TaskInstances multiple_instances = TaskInstances::kIgnoreNew;
  int32_t compatibility = kTaskCompatibilityUnset;  // unset: the scheduler's default
};

struct TaskAction {  // one action of type execute
  u16string path;
  u16string arguments;  // empty: none
};

struct TaskDefinition {
  u16string name;  // in the root folder
  u16string author;
  u16string description;  // set even when empty
  TaskPrincipal principal;
  TaskSettings settings;
  std::vector<TaskTrigger> triggers;
  TaskAction action;
  // How the definition is registered: no user, no password, this logon
  // type and an empty security descriptor.
  int32_t create_flags = kTaskCreateOrUpdate;
  TaskLogonType register_logon_type = TaskLogonType::kInteractiveToken;
};

// ---- Steps that can fail ----------------------------------------------------

enum class TaskStep {
  kNone,
  // Connect
  kComInit,
  kCreateService,
  kConnect,
  kRootFolder,
  // Register, in the order the definition is built
  kCreateDefinition,
  kRegistrationInfo,
  kAuthor,
  kDescription,
  kPrincipal,
  kPrincipalId,
  kPrincipalGroup,
  kPrincipalLogonType,
  kPrincipalRunLevel,
  kSettings,
  kIdleSettings,
  kIdleStopOnEnd,
  kExecutionTimeLimit,
  kMultipleInstances,
  kCompatibility,
  kTriggerCollection,
  kTriggerCreate,
  kTriggerInterface,
  kTriggerId,
  kTriggerDelay,
  kTriggerStartBoundary,
  kTriggerDaysInterval,
  kTriggerRepetition,
  kTriggerRepetitionInterval,
  kTriggerRepetitionDuration,
  kTriggerEnabled,
  kActionCollection,
  kActionCreate,
  kActionInterface,
  kActionPath,
  kActionArguments,
  kRegister,
  // Delete
  kDelete,
};

struct TaskResult {
  TaskStep step = TaskStep::kNone;  // kNone: done
  size_t trigger = 0;               // index of the trigger, for trigger steps
  SysError error;
  bool ok() const { return step == TaskStep::kNone; }
  uint32_t hresult() const { return static_cast<uint32_t>(error.native); }
  static TaskResult Ok() { return {}; }
  static TaskResult Fail(TaskStep s, SysError e, size_t trigger_index = 0) {
    TaskResult r;
    r.step = s;
    r.error = e;
    r.trigger = trigger_index;
    return r;
  }
};

// ---- The service --------------------------------------------------------------

// A connection to the scheduler with its root folder open. Bound to the
// thread that connected (COM is initialised for that thread until the
// session is destroyed); one owner.
class TaskSession {
 public:
  virtual ~TaskSession() = default;  // releases everything, ends COM
  // True when a task of that name exists in the root folder.
  virtual bool Exists(const u16string& name) = 0;
  // Deletes the task; step kDelete with kErrFileNotFound (0x80070002) when
  // there is none.
  virtual TaskResult Delete(const u16string& name) = 0;
  // Creates the task or replaces one of the same name.
  virtual TaskResult Register(const TaskDefinition& task) = 0;
};

class TaskScheduler {
 public:
  virtual ~TaskScheduler() = default;
  // Initialises COM on the calling thread (multithreaded, else apartment),
  // connects to the local scheduler as the current user and opens the root
  // folder "\". On failure nothing stays initialised.
  virtual TaskResult Connect(std::unique_ptr<TaskSession>* session) = 0;
};

// Forwards every call to its target; a test overrides one method.
class TaskSessionWrapper : public TaskSession {
 public:
  // Owns the session it wraps.
  explicit TaskSessionWrapper(std::unique_ptr<TaskSession> target) : target_(std::move(target)) {}
  TaskSession* target() const { return target_.get(); }

  bool Exists(const u16string& name) override { return target_->Exists(name); }
  TaskResult Delete(const u16string& name) override { return target_->Delete(name); }
  TaskResult Register(const TaskDefinition& task) override { return target_->Register(task); }

 private:
  std::unique_ptr<TaskSession> target_;
};

// Forwards every call to its target; a test overrides one method.
class TaskSchedulerWrapper : public TaskScheduler {
 public:
  explicit TaskSchedulerWrapper(TaskScheduler* target) : target_(target) {}
  TaskScheduler* target() const { return target_; }

  TaskResult Connect(std::unique_ptr<TaskSession>* session) override {
    return target_->Connect(session);
  }

 private:
  TaskScheduler* target_;
};

// The backend's production instance; lives for the whole process.
TaskScheduler* DefaultTaskScheduler();

}  // namespace kfp

#endif  // KFP_PLATFORM_TASK_SCHEDULER_H_
