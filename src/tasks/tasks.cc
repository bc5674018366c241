#include "tasks/tasks.h"

#include <memory>
#include <vector>

#include "state/module.h"
#include "base/format.h"
#include "base/text.h"
#include "diag/trace.h"
#include "platform/platform.h"
#include "sysinfo/accounts.h"

namespace kfp {

namespace {

// Callers may pass null for any text; building a string straight from a null pointer would be
// undefined behaviour.
u16string Text(const char16_t* s) { return s != nullptr ? u16string(s) : u16string(); }

// Only the low 16 bits reach the scheduler (a VARIANT_BOOL).
bool EnabledBit(int32_t value) { return static_cast<uint16_t>(value) != 0; }

// What BuildTask does when a task of the same name is already there: delete it first, or leave it
// untouched and report success.
enum class Existing { kReplace, kKeep };

// What distinguishes one builder from another.
struct Plan {
  u16string name;
  u16string author;
  u16string description;
  u16string path;
  u16string arguments;
  Existing existing = Existing::kReplace;
  std::vector<TaskTrigger> triggers;
  int32_t compatibility = kTaskCompatibilityUnset;
  // Traces of the registration; a null text traces nothing.
  const char* registered = "Task successfully registered. \n";
  // Traced only when the final registration step is refused and restart_task is off; failures in
  // earlier steps have their own texts in TraceBuildFailure.
  const char* refused = "Task registered failed. \n";
  bool restart_task = false;  // EnableTriggerLogon: own failure trace, marker file
  // Run mode, read only when restart_task is set; it picks the name of the marker file.
  int32_t mode = 1;
};

TaskTrigger LogonTrigger(const TRIGGER_INFO& info) {
  TaskTrigger t;
  t.kind = TaskTriggerKind::kLogon;
  t.id = u"KFP_Trigger";
  t.delay = Text(info.wszDelay);
  // Only the exact value 1 copies the interval. With any other value the trigger carries no
  // interval from the record.
  if (info.bRepeat == 1) t.repetition_interval = Text(info.wszInterval);
  // A value such as 0x10000 is nonzero but has its low 16 bits clear, so it gives a disabled
  // trigger.
  t.enabled = EnabledBit(info.bEnabled);
  return t;
}

// A task that runs our program at logon; the builders add what sets theirs apart.
Plan LogonPlan(const char16_t* task_name, const char16_t* action_path, const TRIGGER_INFO& info) {
  // The defaults stay in force unless a builder overrides them: an existing task is replaced,
  // compatibility is unset and there are no arguments. The record is taken by reference, so each
  // builder checks it for null before calling.
  Plan plan;
  plan.name = Text(task_name);
  plan.author = kTaskAuthor;
  plan.path = Text(action_path);
  plan.triggers.push_back(LogonTrigger(info));
  return plan;
}

// Fires on registration instead of logon, so a newly created task need not wait for the next
// logon. The interval serves as the delay too: with PT60M the first run comes an hour after
// registration and later ones hourly. Unlike the logon trigger, it ignores bEnabled.
TaskTrigger RegistrationTrigger(const TRIGGER_INFO& info) {
  TaskTrigger t;
  t.kind = TaskTriggerKind::kRegistration;
  t.id = u"Repeat_Trigger";
  t.delay = Text(info.wszInterval);
  t.repetition_interval = Text(info.wszInterval);
  t.enabled = true;
  return t;
}

TaskTrigger DailyTrigger(int32_t frequency) {
  LocalTime now = Sys().process->GetLocalTime();
  char16_t start[32];
  // The time is fixed and only the date comes from the clock. The result is 19 characters for a
  // four-digit year, which fits the 32-unit buffer with its terminator.
  FormatW(start, 32, u"%04d-%02d-%02dT23:59:59", now.year, now.month, now.day);
  TaskTrigger t;
  t.kind = TaskTriggerKind::kDaily;
  t.id = u"Daily_Trigger";
  t.start_boundary = start;
  t.days_interval = frequency;
  // 1440 minutes are a full day, so the hourly repetition fills the 24 hours after each start.
  // With a frequency of 1 the runs follow on without a gap; with 3, one day of hourly runs is
  // followed by two days without any.
  t.repetition_duration = u"PT1440M";
  t.repetition_interval = u"PT60M";
  t.enabled = true;
  return t;
}

void TraceConnectFailure(const TaskResult& r, bool delete_only) {
  unsigned hr = r.hresult();
  switch (r.step) {
    case TaskStep::kComInit:
      if (delete_only) {
        Dbg_Print("\nCoInitializeEx failed: %x", hr);
      } else {
        Dbg_Print("CoInitializeEx failed: %x", hr);
      }
      break;
    case TaskStep::kCreateService:
      Dbg_Print("Failed to create an instance of ITaskService: %x", hr);
      break;
    case TaskStep::kConnect: Dbg_Print("ITaskService::Connect failed: %x", hr); break;
    default: Dbg_Print("Cannot get Root Folder pointer: %x", hr); break;
  }
}

// The trace of a failed step while the definition was built.
void TraceBuildFailure(const TaskResult& r, const TaskDefinition& task) {
  unsigned hr = r.hresult();
  TaskTriggerKind kind =
      r.trigger < task.triggers.size() ? task.triggers[r.trigger].kind : TaskTriggerKind::kLogon;
  switch (r.step) {
    case TaskStep::kCreateDefinition:
      Dbg_Print("Failed to create a task definition: %x", hr);
      break;
    case TaskStep::kRegistrationInfo: Dbg_Print("Cannot get identification pointer: %x", hr); break;
    case TaskStep::kAuthor: Dbg_Print("Cannot put ahtuor info: %x", hr); break;
    case TaskStep::kDescription: Dbg_Print("Cannot put description info: %x", hr); break;
    case TaskStep::kPrincipal:
    case TaskStep::kPrincipalId: Dbg_Print("Failed to put principle id!"); break;
    case TaskStep::kPrincipalGroup: Dbg_Print("Failed to put put_UserId!"); break;
    case TaskStep::kPrincipalLogonType: Dbg_Print("Failed to put principle logon type!"); break;
    case TaskStep::kPrincipalRunLevel: Dbg_Print("Failed to put principle run level!"); break;
    case TaskStep::kSettings: Dbg_Print("Cannot get settings pointer: %x", hr); break;
    case TaskStep::kIdleSettings: Dbg_Print("Cannot get idle setting information: %d", hr); break;
    case TaskStep::kIdleStopOnEnd: Dbg_Print("Cannot put idle setting information: %d", hr); break;
    case TaskStep::kExecutionTimeLimit:
    case TaskStep::kMultipleInstances: Dbg_Print("Cannot put setting info: %x", hr); break;
    case TaskStep::kCompatibility: Dbg_Print("\nCannot put setting info: %x", hr); break;
    case TaskStep::kTriggerCollection: Dbg_Print("Cannot get trigger collection: %x", hr); break;
    case TaskStep::kTriggerCreate: Dbg_Print("Cannot create the trigger: %x", hr); break;
    case TaskStep::kTriggerInterface:
      Dbg_Print("QueryInterface call on IID_ITimeTrigger failed: %x", hr);
      break;
    case TaskStep::kTriggerId:
      if (kind == TaskTriggerKind::kLogon) {
        Dbg_Print("Cannot put the trigger ID: %x", hr);
      } else {
        Dbg_Print("Cannot put trigger ID: %x", hr);
      }
      break;
    case TaskStep::kTriggerDelay: Dbg_Print("Cannot put the delay start time"); break;
    case TaskStep::kTriggerStartBoundary: Dbg_Print("\nCannot put start boundary: %x", hr); break;
    case TaskStep::kTriggerDaysInterval: Dbg_Print("\nCannot put days interval: %x", hr); break;
    case TaskStep::kTriggerRepetition: Dbg_Print("Cannot get repetition pattern"); break;
    case TaskStep::kTriggerRepetitionInterval:
      if (kind == TaskTriggerKind::kDaily) {
        Dbg_Print("\nnCannot put repetition interval");
      } else {
        Dbg_Print("Cannot put repetition interval");
      }
      break;
    case TaskStep::kTriggerRepetitionDuration:
      Dbg_Print("\nnCannot put repetition duration");
      break;
    case TaskStep::kTriggerEnabled:
      if (kind == TaskTriggerKind::kLogon) {
        Dbg_Print("Can't enable/disable logon trigger: %x", hr);
      } else {
        Dbg_Print("Can't enable/disable daily trigger: %x", hr);
      }
      break;
    case TaskStep::kActionCollection:
      Dbg_Print("Cannot get Task collection pointer: %x", hr);
      break;
    case TaskStep::kActionCreate: Dbg_Print("Cannot create the action: %x", hr); break;
    case TaskStep::kActionInterface:
      Dbg_Print("QueryInterface call failed for IExecAction: %x", hr);
      break;
    case TaskStep::kActionPath: Dbg_Print("Cannot set path of executable: %x", hr); break;
    case TaskStep::kActionArguments: Dbg_Print("Cannot set arguments of executable: %x", hr); break;
    default: break;
  }
}

// Left for the interactive program when its restart task was refused.
void CreateMarkerFile(int32_t mode) {
  u16string path = DataFile(mode != 0 ? u"ctf" : u"ctfd");
  std::unique_ptr<File> f;
  // Nothing is written to the file: its existence and its name are the whole message. An existing
  // marker is simply created anew.
  if (Sys().files->OpenFile(path, FileAccess::kWrite, FileDisposition::kCreateAlways, 0, &f).ok()) {
    f.reset();
    Dbg_Print("[3.4.9] File ctf(d) created");
  } else {
    Dbg_Print("[3.4.9] Failed to create ctf file!\n");
  }
}

// The common procedure of every builder.
int BuildTask(const Plan& plan) {
  std::unique_ptr<TaskSession> session;
  TaskResult r = Sys().tasks->Connect(&session);
  if (!r.ok() || !session) {
    TraceConnectFailure(r, false);
    return 0;
  }

  if (plan.existing == Existing::kKeep) {
    if (session->Exists(plan.name)) {
      Dbg_Print("3.3.8 PatchNotifier installed\n");
      return 1;
    }
    Dbg_Print("3.3.8 Try to add PatchNotifier to task scheduler\n");
  } else {
    session->Delete(plan.name);  // a missing task is no error here
  }

  TaskDefinition task;
  task.name = plan.name;
  task.author = plan.author;
  task.description = plan.description;
  task.principal.id = u"KFP_Principal";
  u16string group;
  if (getGroupName(&group)) {
    Dbg_PrintW(u"Group: %s", group.c_str());
  } else {
    Dbg_Print("Failed to getGroupName!");
    group = kFallbackAdminGroup;
  }
  task.principal.group_id = group;
  task.principal.logon_type = TaskLogonType::kInteractiveToken;
  task.principal.run_level = TaskRunLevel::kHighest;
  task.settings.compatibility = plan.compatibility;
  task.triggers = plan.triggers;
  task.action.path = plan.path;
  task.action.arguments = plan.arguments;

  r = session->Register(task);
  if (r.ok()) {
    if (plan.registered != nullptr) Dbg_PrintLine(plan.registered);
    return 1;
  }
  if (r.step != TaskStep::kRegister) {
    TraceBuildFailure(r, task);
    return 0;
  }
  if (plan.restart_task) {
    Dbg_PrintW(u"Task registered failed. 0x%X, wstrProjectName = %s", r.hresult(),
               plan.name.c_str());
    CreateMarkerFile(plan.mode);
  } else if (plan.refused != nullptr) {
    Dbg_PrintLine(plan.refused);
  }
  return 0;
}

}  // namespace

u16string ProgramActionPath(const char16_t* program) {
  char16_t folder[260];
  Fs_GetModulePath2(folder, 260);
  char16_t path[1024];
  FormatW(path, 1024, u"\"%s%s\"", folder, program);
  return path;
}

// The result has two meanings: the length of the quoted path when nothing is scheduled, otherwise
// the 1 or 0 of the builder. A missing record counts as the notifier when the path is chosen, and
// the null test in the early return protects the reads of the record below it.
uint32_t SetTrigger(int32_t blMode, int32_t flag1, int32_t flag2, const TRIGGER_INFO* info) {
  Dbg_Print("_blMode in SetTrigger = %d", blMode);
  bool notifier = info == nullptr || info->bRepeat != 0;
  u16string path = ProgramActionPath(notifier ? u"PatchNotifier.exe" : u"FleetPatch.exe");
  if (flag1 != 0 || flag2 != 0 || info == nullptr) return static_cast<uint32_t>(path.size());
  if (info->bRepeat != 0) {
    return static_cast<uint32_t>(EnableNotifierLogon(kNotifierTaskName, path.c_str(), info));
  }
  return static_cast<uint32_t>(EnableTriggerLogon(kRestartTaskName, path.c_str(), info, blMode));
}

int CheckPatchNotifier() {
  Dbg_Print("CheckPatchNotifier in core\n");
  TRIGGER_INFO info;
  // With bRepeat at 1 the new task gets both a logon and a registration trigger, each with an
  // hour's delay and hourly repetition. SetTrigger uses the same task name but replaces the task,
  // whereas this call keeps one it finds.
  info.bEnabled = 1;
  info.wszDelay = u"PT60M";
  info.bRepeat = 1;
  info.wszInterval = u"PT60M";
  u16string path = ProgramActionPath(u"PatchNotifier.exe");
  return AddPatchNotifierTask(kNotifierTaskName, path.c_str(), &info);
}

int EnableTriggerLogon(const char16_t* task_name, const char16_t* action_path,
                       const TRIGGER_INFO* info, int32_t blMode) {
  if (info == nullptr) return 0;
  Dbg_Print("EnableTriggerLogon: _blMode = %s", blMode != 0 ? "RELEASE" : "DEBUG");
  Plan plan = LogonPlan(task_name, action_path, *info);
  // Only mode 0 adds the argument; any other value counts as release and leaves the arguments
  // empty.
  if (blMode == 0) plan.arguments = u"/t";
  plan.registered = "Task successfully registered.";
  plan.restart_task = true;
  plan.mode = blMode;
  return BuildTask(plan);
}

int EnableNotifierLogon(const char16_t* task_name, const char16_t* action_path,
                        const TRIGGER_INFO* info) {
  if (info == nullptr) return 0;
  return BuildTask(LogonPlan(task_name, action_path, *info));
}

int AddPatchNotifierTask(const char16_t* task_name, const char16_t* action_path,
                         const TRIGGER_INFO* info) {
  if (info == nullptr) return 0;
  Plan plan = LogonPlan(task_name, action_path, *info);
  plan.existing = Existing::kKeep;
  if (info->bRepeat == 1) plan.triggers.push_back(RegistrationTrigger(*info));
  // Registration triggers belong to Task Scheduler 2.0. The compatibility is set even when bRepeat
  // adds no such trigger; the other builders leave it unset.
  plan.compatibility = kTaskCompatibilityV2;
  return BuildTask(plan);
}

int AddLogonTriggerFromFEQ(const char16_t* task_name, const char16_t* author,
                           const char16_t* description, const char16_t* action_path,
                           const char16_t* arguments, int32_t frequency) {
  Dbg_Print("AddLogonTriggerFromFEQ\n");
  // Starts from an empty plan instead of LogonPlan, because the author comes from the caller and
  // the daily trigger is the only one.
  Plan plan;
  plan.name = Text(task_name);
  plan.author = Text(author);
  plan.description = Text(description);
  plan.path = Text(action_path);
  (void)arguments;  // only the restart task takes arguments
  plan.triggers.push_back(DailyTrigger(frequency));
  plan.refused = "Task registered failed.\n";
  return BuildTask(plan);
}

int DisableLogonAtStartup(const char16_t* task_name) {
  Dbg_Print("DisableLogonAtStartup");
  std::unique_ptr<TaskSession> session;
  TaskResult r = Sys().tasks->Connect(&session);
  if (!r.ok() || !session) {
    TraceConnectFailure(r, true);
    return 0;
  }
  // A refused deletion is traced but does not change the result, so a caller cannot tell from the
  // 1 whether a task was removed.
  r = session->Delete(Text(task_name));
  if (!r.ok()) Dbg_Print("Delete task fail: %x", r.hresult());
  return 1;
}

}  // namespace kfp
