// The scheduled tasks as the library builds them: each builder's
// definition checked as data against an in-memory scheduler.
#include "tasks/tasks.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "state/module.h"
#include "base/text.h"
#include "diag/trace.h"
#include "kfpcore.h"
#include "platform/platform.h"
#include "support/host_copy.h"
#include "support/seam.h"
#include "support/task_recorder.h"

namespace {

using kfp::TaskDefinition;
using kfp::TaskResult;
using kfp::TaskStep;
using kfp::TaskTrigger;
using kfp::TaskTriggerKind;
using kfptest::TaskFailure;

// Runs the library's task builders against a recording scheduler and compares what they register,
// delete, trace and leave on disk with literal expectations. The fixture installs a platform with
// a fixed clock and host path, then a scheduler whose recorded calls and canned failures the tests
// reach through scheduler(). Records and trace lines pile up during a test, so loops over cases
// clear those that must belong to one pass. OnlyRegistration relies on this, since it expects
// exactly one registration.
constexpr const char16_t* kHostFolder = u"C:\\Program Files (x86)\\KELO\\KELO Fleet Patch";
// The quotes are part of the expected action, as the path contains spaces.
const std::u16string kFleetPatchAction =
    u"\"C:\\Program Files (x86)\\KELO\\KELO Fleet Patch\\FleetPatch.exe\"";
const std::u16string kNotifierAction =
    u"\"C:\\Program Files (x86)\\KELO\\KELO Fleet Patch\\PatchNotifier.exe\"";

// A host whose clock can be set to another day (`fixed`), such as 3 March
// 2024, 10:00.
class ClockProcess : public kfptest::RecordingProcess {
 public:
  bool fixed = false;
  kfp::LocalTime now{2024, 3, 0, 3, 10, 0, 0, 0};
  kfp::LocalTime GetLocalTime() override {
    if (!fixed) return RecordingProcess::GetLocalTime();
    kfptest::CensusNoteInjection("process: clock");
    return now;
  }
};

class TasksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kfptest::ResetModuleState();
    kfp::g_bDebugFile = 1;
    kfp::Platform p = kfptest::CurrentPlatform();
    p.process = &process_;
    scope_.Install(p);
    tasks_.reset(new kfptest::ScopedTaskScheduler);
    kfptest::MakeDirs(kfp::kDataFolder);
    RemoveMarkers();
  }
  void TearDown() override {
    RemoveMarkers();
    tasks_.reset();
    scope_.Restore();
    kfptest::ResetModuleState();
  }
  void RemoveMarkers() {
    kfp::Sys().files->DeleteFile(kfp::DataFile(u"ctf"));
    kfp::Sys().files->DeleteFile(kfp::DataFile(u"ctfd"));
  }
  // Commands are built from the folder of the host that loaded the library:
  // such a test runs in a copy of the test program installed as the host.
  static bool InstalledHost() { return kfptest::InHostCopy(kHostFolder, u"FleetPatch.exe"); }
  kfptest::RecordingTaskScheduler& scheduler() { return tasks_->scheduler; }
  kfptest::FakeAccounts& accounts() { return tasks_->accounts; }
  bool Traced(const std::string& text) const {
    for (const auto& l : process_.narrow_lines) {
      if (l == "<kfpcore> " + text) return true;
    }
    for (const auto& l : process_.wide_lines) {
      if (l == u"<kfpcore> " + kfp::FromUtf8(text)) return true;
    }
    return false;
  }
  const TaskDefinition& OnlyRegistration() {
    EXPECT_EQ(scheduler().registrations.size(), 1u);
    static TaskDefinition none;
    return scheduler().registrations.empty() ? none : scheduler().registrations.back();
  }

  // Declared first and so destroyed last, after the scope and the scheduler that are set up while
  // it is in use.
  ClockProcess process_;
  kfptest::FixturePlatform scope_;
  std::unique_ptr<kfptest::ScopedTaskScheduler> tasks_;
};

// What every task of the library shares.
void ExpectCommonParts(const TaskDefinition& t) {
  EXPECT_EQ(t.principal.id, u"KFP_Principal");
  EXPECT_EQ(t.principal.group_id, u"Administrators");
  EXPECT_EQ(t.principal.logon_type, kfp::TaskLogonType::kInteractiveToken);
  EXPECT_EQ(t.principal.run_level, kfp::TaskRunLevel::kHighest);
  // Compatibility is left out because it differs by builder: SetTrigger leaves it unset, while
  // CheckPatchNotifier asks for V2.
  const kfp::TaskSettings& s = t.settings;
  EXPECT_FALSE(s.stop_on_idle_end);
  EXPECT_TRUE(s.allow_demand_start);
  EXPECT_TRUE(s.start_when_available);
  EXPECT_FALSE(s.disallow_start_if_on_batteries);
  EXPECT_FALSE(s.run_only_if_idle);
  EXPECT_FALSE(s.run_only_if_network_available);
  EXPECT_FALSE(s.stop_if_going_on_batteries);
  // A zero duration means no time limit to the Task Scheduler.
  EXPECT_EQ(s.execution_time_limit, u"PT0S");
  EXPECT_EQ(s.multiple_instances, kfp::TaskInstances::kIgnoreNew);
  EXPECT_EQ(t.create_flags, kfp::kTaskCreateOrUpdate);
  EXPECT_EQ(t.register_logon_type, kfp::TaskLogonType::kInteractiveToken);
  EXPECT_EQ(t.description, u"");
}

void ExpectTrigger(const TaskTrigger& t, TaskTriggerKind kind, const char16_t* id,
                   const char16_t* delay, const char16_t* interval, bool enabled = true) {
  // Suits logon and registration triggers only: it expects no start boundary and no repetition
  // duration, both of which a daily trigger has.
  EXPECT_EQ(t.kind, kind);
  EXPECT_EQ(t.id, id);
  EXPECT_EQ(t.delay, delay);
  EXPECT_EQ(t.repetition_interval, interval);
  EXPECT_EQ(t.repetition_duration, u"");
  EXPECT_EQ(t.start_boundary, u"");
  EXPECT_EQ(t.enabled, enabled);
}

TEST_F(TasksTest, SetTriggerWithoutRecordOrWithAFlagOnlyReturnsThePathLength) {
  if (!InstalledHost()) return;
  TRIGGER_INFO restart{1, u"PT60S", 0, nullptr};
  TRIGGER_INFO notifier{1, u"PT60M", 1, u"PT60M"};
  struct Case {
    int32_t flag1, flag2;
    const TRIGGER_INFO* info;
    const std::u16string& action;
  } cases[] = {
      {0, 0, nullptr, kNotifierAction},    {1, 0, nullptr, kNotifierAction},
      {1, 0, &restart, kFleetPatchAction}, {0, 7, &restart, kFleetPatchAction},
      {0, 1, &notifier, kNotifierAction},
  };
  for (const auto& c : cases) {
    kfp::_blMode = 1;
    EXPECT_EQ(SetTrigger(0, c.flag1, c.flag2, c.info), c.action.size());
    EXPECT_EQ(kfp::_blMode, 0);
  }
  EXPECT_EQ(scheduler().connects, 0);
  EXPECT_TRUE(Traced("_blMode in SetTrigger = 0"));
}

TEST_F(TasksTest, SetTriggerSchedulesTheRestartTaskWithTheDebugArgumentOnlyInDebugMode) {
  if (!InstalledHost()) return;
  struct Case {
    int32_t mode;
    const char16_t* arguments;
    const char* trace;
  } cases[] = {{0, u"/t", "EnableTriggerLogon: _blMode = DEBUG"},
               {1, u"", "EnableTriggerLogon: _blMode = RELEASE"}};
  for (const auto& c : cases) {
    scheduler().registrations.clear();
    scheduler().deletions.clear();
    TRIGGER_INFO info{1, u"PT60S", 0, nullptr};
    EXPECT_EQ(SetTrigger(c.mode, 0, 0, &info), 1u);
    const TaskDefinition& t = OnlyRegistration();
    EXPECT_EQ(t.name, u"KELO Fleet Patch");
    EXPECT_EQ(t.author, u"KELOMAR COMPUTER INC.");
    ExpectCommonParts(t);
    EXPECT_EQ(t.settings.compatibility, kfp::kTaskCompatibilityUnset);
    ASSERT_EQ(t.triggers.size(), 1u);
    ExpectTrigger(t.triggers[0], TaskTriggerKind::kLogon, u"KFP_Trigger", u"PT60S", u"");
    EXPECT_EQ(t.action.path, kFleetPatchAction);
    EXPECT_EQ(t.action.arguments, c.arguments);
    EXPECT_EQ(scheduler().deletions, std::vector<std::u16string>{u"KELO Fleet Patch"});
    EXPECT_TRUE(Traced(c.trace));
  }
  EXPECT_TRUE(Traced("Task successfully registered."));
  EXPECT_TRUE(Traced("Group: Administrators"));
}

TEST_F(TasksTest, SetTriggerWithRepeatReplacesTheNotifierTask) {
  if (!InstalledHost()) return;
  struct Case {
    TRIGGER_INFO info;
    const char16_t* interval;  // repeats only for bRepeat 1
    bool enabled;              // only the low 16 bits count
  } cases[] = {{{1, u"PT60M", 1, u"PT60M"}, u"PT60M", true},
               {{1, u"PT5M", 2, u"PT60M"}, u"", true},
               {{0x10000, u"PT60M", 1, u"PT30M"}, u"PT30M", false}};
  for (const auto& c : cases) {
    scheduler().registrations.clear();
    scheduler().tasks[u"Patch Notifier"] = TaskDefinition();
    EXPECT_EQ(SetTrigger(1, 0, 0, &c.info), 1u);
    const TaskDefinition& t = OnlyRegistration();
    EXPECT_EQ(t.name, u"Patch Notifier");
    ExpectCommonParts(t);
    ASSERT_EQ(t.triggers.size(), 1u);
    ExpectTrigger(t.triggers[0], TaskTriggerKind::kLogon, u"KFP_Trigger", c.info.wszDelay,
                  c.interval, c.enabled);
    EXPECT_EQ(t.action.path, kNotifierAction);
    EXPECT_EQ(t.action.arguments, u"");
  }
  EXPECT_EQ(scheduler().Count(scheduler().deletions, u"Patch Notifier"), 3);
}

TEST_F(TasksTest, CheckPatchNotifierAddsTheMissingTaskWithLogonAndRegistrationTriggers) {
  if (!InstalledHost()) return;
  EXPECT_EQ(kfp::CheckPatchNotifier(), 1);
  EXPECT_TRUE(Traced("CheckPatchNotifier in core\n"));
  EXPECT_TRUE(Traced("3.3.8 Try to add PatchNotifier to task scheduler\n"));
  EXPECT_TRUE(scheduler().deletions.empty());
  const TaskDefinition& t = OnlyRegistration();
  EXPECT_EQ(t.name, u"Patch Notifier");
  EXPECT_EQ(t.author, u"KELOMAR COMPUTER INC.");
  ExpectCommonParts(t);
  EXPECT_EQ(t.settings.compatibility, kfp::kTaskCompatibilityV2);
  ASSERT_EQ(t.triggers.size(), 2u);
  ExpectTrigger(t.triggers[0], TaskTriggerKind::kLogon, u"KFP_Trigger", u"PT60M", u"PT60M");
  ExpectTrigger(t.triggers[1], TaskTriggerKind::kRegistration, u"Repeat_Trigger", u"PT60M",
                u"PT60M");
  EXPECT_EQ(t.action.path, kNotifierAction);
  EXPECT_EQ(t.action.arguments, u"");
  EXPECT_TRUE(Traced("Task successfully registered. \n"));
}

TEST_F(TasksTest, CheckPatchNotifierLeavesAnExistingTaskOfEitherShapeAlone) {
  // This is the daily shape that AddLogonTriggerFromFEQ builds, unlike the logon shape
  // CheckPatchNotifier would register. The interval of 3 marks it, so the last check can tell that
  // the task was not rebuilt.
  TaskDefinition daily;
  daily.name = u"Patch Notifier";
  daily.triggers.push_back(TaskTrigger{TaskTriggerKind::kDaily, u"Daily_Trigger", u"",
                                       u"2024-01-01T23:59:59", 3, u"PT60M", u"PT1440M", true});
  scheduler().tasks[u"Patch Notifier"] = daily;
  EXPECT_EQ(kfp::CheckPatchNotifier(), 1);
  EXPECT_TRUE(Traced("3.3.8 PatchNotifier installed\n"));
  EXPECT_TRUE(scheduler().registrations.empty());
  EXPECT_TRUE(scheduler().deletions.empty());
  EXPECT_EQ(scheduler().tasks[u"Patch Notifier"].triggers[0].days_interval, 3);
}

TEST_F(TasksTest, FrequencySevenOnThirdOfMarchRunsHourlyEverySeventhDay) {
  process_.fixed = true;
  scheduler().tasks[u"Patch Notifier"] = TaskDefinition();
  EXPECT_EQ(kfp::AddLogonTriggerFromFEQ(u"Patch Notifier", kfp::kTaskAuthor, nullptr,
                                        kNotifierAction.c_str(), u"/ignored", 7),
            1);
  EXPECT_TRUE(Traced("AddLogonTriggerFromFEQ\n"));
  EXPECT_EQ(scheduler().deletions, std::vector<std::u16string>{u"Patch Notifier"});
  const TaskDefinition& t = OnlyRegistration();
  ExpectCommonParts(t);
  EXPECT_EQ(t.author, u"KELOMAR COMPUTER INC.");
  ASSERT_EQ(t.triggers.size(), 1u);
  const TaskTrigger& d = t.triggers[0];
  EXPECT_EQ(d.kind, TaskTriggerKind::kDaily);
  EXPECT_EQ(d.id, u"Daily_Trigger");
  EXPECT_EQ(d.start_boundary, u"2024-03-03T23:59:59");
  EXPECT_EQ(d.days_interval, 7);
  EXPECT_EQ(d.repetition_duration, u"PT1440M");
  EXPECT_EQ(d.repetition_interval, u"PT60M");
  EXPECT_EQ(d.delay, u"");
  EXPECT_TRUE(d.enabled);
  EXPECT_EQ(t.action.path, kNotifierAction);
  EXPECT_EQ(t.action.arguments, u"");  // only the restart task takes arguments
}

TEST_F(TasksTest, StartBoundaryIsPaddedFromTheLocalDate) {
  process_.fixed = true;
  process_.now = kfp::LocalTime{987, 12, 0, 9, 0, 0, 0, 0};
  kfp::AddLogonTriggerFromFEQ(u"Patch Notifier", kfp::kTaskAuthor, nullptr, kNotifierAction.c_str(),
                              nullptr, 365);
  ASSERT_EQ(OnlyRegistration().triggers.size(), 1u);
  EXPECT_EQ(OnlyRegistration().triggers[0].start_boundary, u"0987-12-09T23:59:59");
  EXPECT_EQ(OnlyRegistration().triggers[0].days_interval, 365);
}

TEST_F(TasksTest, RefusedRestartTaskLeavesTheMarkerOfItsMode) {
  struct Case {
    int32_t mode;
    const char16_t* marker;
    const char16_t* other;
  } cases[] = {{1, u"ctf", u"ctfd"}, {0, u"ctfd", u"ctf"}};
  for (const auto& c : cases) {
    RemoveMarkers();
    // The old content lets the test tell a newly written, empty marker from one that was merely
    // left in place.
    kfptest::WriteBytes(kfp::DataFile(c.marker), "old");
    // Win32 error 5, access denied, appears in the trace as the HRESULT 0x80070005, that is
    // 0x80070000 + 5.
    scheduler().register_result = TaskFailure(TaskStep::kRegister, 5);
    TRIGGER_INFO info{1, u"PT60S", 0, nullptr};
    EXPECT_EQ(SetTrigger(c.mode, 0, 0, &info), 0u);
    EXPECT_TRUE(kfptest::Exists(kfp::DataFile(c.marker)));
    EXPECT_EQ(kfptest::ReadBytes(kfp::DataFile(c.marker)), "");  // replaced
    EXPECT_FALSE(kfptest::Exists(kfp::DataFile(c.other)));
  }
  EXPECT_TRUE(Traced("Task registered failed. 0x80070005, wstrProjectName = KELO Fleet Patch"));
  EXPECT_TRUE(Traced("[3.4.9] File ctf(d) created"));
  EXPECT_TRUE(scheduler().tasks.empty());
}

TEST_F(TasksTest, RefusedNotifierTasksOnlyTrace) {
  scheduler().register_result = TaskFailure(TaskStep::kRegister, 5);
  EXPECT_EQ(kfp::CheckPatchNotifier(), 0);
  EXPECT_TRUE(Traced("Task registered failed. \n"));
  EXPECT_EQ(kfp::AddLogonTriggerFromFEQ(u"Patch Notifier", kfp::kTaskAuthor, nullptr,
                                        kNotifierAction.c_str(), nullptr, 7),
            0);
  // This text differs from CheckPatchNotifier's only by the space before the newline; as Traced
  // compares whole lines, each check can match only its own builder.
  EXPECT_TRUE(Traced("Task registered failed.\n"));
  EXPECT_FALSE(kfptest::Exists(kfp::DataFile(u"ctf")));
}

TEST_F(TasksTest, EachFailedStepTracesItsTextAndEndsTheBuilderWithZero) {
  // 1: logon trigger; 0: daily trigger (AddLogonTriggerFromFEQ) or the
  // registration trigger (index 1 of CheckPatchNotifier).
  enum Builder { kRestart, kNotifier, kDaily };
  struct Case {
    Builder builder;
    bool at_connect;
    TaskStep step;
    size_t trigger;
    const char* trace;
  } cases[] = {
      {kRestart, true, TaskStep::kComInit, 0, "CoInitializeEx failed: 80070008"},
      {kRestart, true, TaskStep::kCreateService, 0,
       "Failed to create an instance of ITaskService: 80070008"},
      {kRestart, true, TaskStep::kConnect, 0, "ITaskService::Connect failed: 80070008"},
      {kRestart, true, TaskStep::kRootFolder, 0, "Cannot get Root Folder pointer: 80070008"},
      {kRestart, false, TaskStep::kAuthor, 0, "Cannot put ahtuor info: 80070008"},
      {kRestart, false, TaskStep::kPrincipalGroup, 0, "Failed to put put_UserId!"},
      {kRestart, false, TaskStep::kIdleSettings, 0,
       "Cannot get idle setting information: -2147024888"},
      {kRestart, false, TaskStep::kTriggerId, 0, "Cannot put the trigger ID: 80070008"},
      {kRestart, false, TaskStep::kTriggerEnabled, 0,
       "Can't enable/disable logon trigger: 80070008"},
      {kRestart, false, TaskStep::kActionPath, 0, "Cannot set path of executable: 80070008"},
      {kNotifier, false, TaskStep::kCompatibility, 0, "\nCannot put setting info: 80070008"},
      {kNotifier, false, TaskStep::kTriggerId, 1, "Cannot put trigger ID: 80070008"},
      {kNotifier, false, TaskStep::kTriggerEnabled, 1,
       "Can't enable/disable daily trigger: 80070008"},
      {kNotifier, false, TaskStep::kTriggerInterface, 1,
       "QueryInterface call on IID_ITimeTrigger failed: 80070008"},
      {kDaily, false, TaskStep::kTriggerStartBoundary, 0, "\nCannot put start boundary: 80070008"},
      {kDaily, false, TaskStep::kTriggerRepetitionInterval, 0, "\nnCannot put repetition interval"},
      {kDaily, false, TaskStep::kTriggerRepetitionDuration, 0, "\nnCannot put repetition duration"},
  };
  for (const auto& c : cases) {
    process_.narrow_lines.clear();
    scheduler().connect_result = c.at_connect ? TaskFailure(c.step, 8) : TaskResult::Ok();
    scheduler().register_result =
        c.at_connect ? TaskResult::Ok() : TaskFailure(c.step, 8, c.trigger);
    TRIGGER_INFO info{1, u"PT60S", 0, nullptr};
    int result =
        c.builder == kRestart
            ? kfp::EnableTriggerLogon(kfp::kRestartTaskName, kFleetPatchAction.c_str(), &info, 1)
        : c.builder == kNotifier
            ? kfp::CheckPatchNotifier()
            : kfp::AddLogonTriggerFromFEQ(kfp::kNotifierTaskName, kfp::kTaskAuthor, nullptr,
                                          kNotifierAction.c_str(), nullptr, 7);
    EXPECT_EQ(result, 0) << c.trace;
    EXPECT_TRUE(Traced(c.trace)) << c.trace;
    EXPECT_FALSE(kfptest::Exists(kfp::DataFile(u"ctf"))) << c.trace;  // only for a refusal
  }
}

TEST_F(TasksTest, DisableLogonAtStartupReportsWhetherTheSchedulerWasReached) {
  scheduler().tasks[u"KELO Fleet Patch"] = TaskDefinition();
  EXPECT_EQ(kfp::DisableLogonAtStartup(u"KELO Fleet Patch"), 1);
  EXPECT_TRUE(scheduler().tasks.empty());
  EXPECT_TRUE(Traced("DisableLogonAtStartup"));
  // Must come before the second call, which traces this very line; 80070002 is Win32 error 2, not
  // found.
  EXPECT_FALSE(Traced("Delete task fail: 80070002"));

  EXPECT_EQ(kfp::DisableLogonAtStartup(u"KELO Fleet Patch"), 1);  // already gone
  EXPECT_TRUE(Traced("Delete task fail: 80070002"));

  // Only a failed connection gives 0; a failed deletion, as above, still gives 1.
  scheduler().connect_result = TaskFailure(TaskStep::kComInit, 8);
  EXPECT_EQ(kfp::DisableLogonAtStartup(u"KELO Fleet Patch"), 0);
  EXPECT_TRUE(Traced("\nCoInitializeEx failed: 80070008"));
  scheduler().connect_result = TaskFailure(TaskStep::kConnect, 5);
  EXPECT_EQ(kfp::DisableLogonAtStartup(u"KELO Fleet Patch"), 0);
  EXPECT_TRUE(Traced("ITaskService::Connect failed: 80070005"));
}

TEST_F(TasksTest, GroupOfThePrincipalFallsBackToAdministrators) {
  struct Case {
    std::vector<std::u16string> wmi;
    kfp::WmiStep wmi_failure;
    bool lookup_works;
    const char16_t* group;
    const char* trace;
  } cases[] = {
      {{u"Administradores"},
       kfp::WmiStep::kNone,
       true,
       u"Administradores",
       "Group: Administradores"},
      {{u"A", u"B"}, kfp::WmiStep::kNone, true, u"B", "Group: B"},  // the last row counts
      {{}, kfp::WmiStep::kNone, true, u"Administrateurs", "Group: Administrateurs"},
      {{},
       kfp::WmiStep::kConnect,
       true,
       u"Administrateurs",
       "Could not connect. Error code = 0x80041003"},
      {{}, kfp::WmiStep::kNone, false, u"Administrators", "Failed to getGroupName!"},
      {{},
       kfp::WmiStep::kLocator,
       false,
       u"Administrators",
       "Failed to create IWbemLocator object. Err code = 0x80041003"},
  };
  for (const auto& c : cases) {
    scheduler().registrations.clear();
    process_.narrow_lines.clear();
    process_.wide_lines.clear();
    accounts().wmi_names = c.wmi;
    accounts().wmi_failure = c.wmi_failure;
    accounts().lookup_works = c.lookup_works;
    accounts().lookup_name = u"Administrateurs";
    EXPECT_EQ(kfp::CheckPatchNotifier(), 1);
    EXPECT_EQ(OnlyRegistration().principal.group_id, c.group) << c.trace;
    EXPECT_TRUE(Traced(c.trace)) << c.trace;
    scheduler().tasks.clear();
  }
}

}  // namespace
