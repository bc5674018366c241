// The posix scheduler: tasks stored as Task Scheduler XML documents in the
// machine image, read back with a strict XML reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "state/module.h"
#include "base/text.h"
#include "platform/platform.h"
#include "platform/posix/file_util.h"
#include "platform/posix/image.h"
#include "platform/task_scheduler.h"
#include "support/platform_scratch.h"
#include "support/seam.h"
#include "sysinfo/accounts.h"
#include "tasks/posix/xml_reader.h"
#include "tasks/tasks.h"

namespace {

using kfp::TaskDefinition;
using kfp::TaskTrigger;
using kfp::TaskTriggerKind;
using kfptest::XmlNode;

// Gives the native path of the file in the image that holds a task, so tests can read or remove it
// without going through the scheduler.
std::string TaskFileNative(const std::u16string& name) {
  std::string native;
  EXPECT_TRUE(kfp::posix::MapPath(u"C:\\Windows\\System32\\Tasks\\" + name, &native).ok());
  return native;
}

// The stored bytes: UTF-16LE after FF FE, returned as UTF-8.
bool ReadTaskDocument(const std::u16string& name, std::string* utf8) {
  std::string bytes;
  // A missing file is a plain false with no test failure recorded; a file in the wrong encoding is
  // reported as a failure too.
  if (!kfp::posix::ReadWholeFile(TaskFileNative(name), &bytes)) return false;
  // The size is tested first so that both mark bytes exist before they are read. An odd size means
  // that half a UTF-16 unit is left over.
  if (bytes.size() < 2 || bytes[0] != '\xFF' || bytes[1] != '\xFE' || bytes.size() % 2 != 0) {
    ADD_FAILURE() << "not UTF-16LE with a byte-order mark";
    return false;
  }
  std::u16string text;
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
    // The low byte comes first: 54 00 becomes 0x0054, the letter T. The casts to uint8_t stop a
    // negative char from spreading its sign: E9 00 would otherwise become 0xFFE9 instead of
    // 0x00E9.
    text += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                  (static_cast<uint8_t>(bytes[i + 1]) << 8));
  }
  *utf8 = kfp::ToUtf8(text);
  return true;
}

// Reads and parses a task in one step. The raw text is handed out before parsing, so it is there
// even when the parse fails. Callers that reuse a root node replace it with a new one first, so
// that nothing of an earlier document can satisfy a later check.
bool ParseTask(const std::u16string& name, XmlNode* root, std::string* raw = nullptr) {
  std::string doc;
  if (!ReadTaskDocument(name, &doc)) return false;
  if (raw != nullptr) *raw = doc;
  kfptest::XmlReader reader(doc);
  bool ok = reader.Parse(root);
  EXPECT_TRUE(ok) << doc;
  return ok;
}

class TaskXmlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kfp::DefaultTaskScheduler()->Connect(&session_).ok());
    name_ = kfptest::UniqueName("task");
  }
  void TearDown() override {
    // The result is ignored, as a test may have deleted the task already or never registered one
    // under this name.
    session_->Delete(name_);
    session_.reset();
  }
  std::unique_ptr<kfp::TaskSession> session_;
  std::u16string name_;
};

// One trigger of each kind, each with a different set of optional parts, so that the document
// shows which elements are written and which are left out.
TaskDefinition FullDefinition(const std::u16string& name) {
  TaskDefinition t;
  t.name = name;
  t.author = u"KELOMAR COMPUTER INC.";
  t.principal.id = u"KFP_Principal";
  t.principal.group_id = u"Administrators";
  t.settings.compatibility = kfp::kTaskCompatibilityV2;
  TaskTrigger logon;
  logon.kind = TaskTriggerKind::kLogon;
  logon.id = u"KFP_Trigger";
  logon.delay = u"PT60S";
  logon.repetition_interval = u"PT60M";
  // Disabled on the logon trigger alone; the other two keep the default, so both values of Enabled
  // appear in the document.
  logon.enabled = false;
  TaskTrigger reg;
  reg.kind = TaskTriggerKind::kRegistration;
  reg.id = u"Repeat_Trigger";
  reg.delay = u"PT60M";
  reg.repetition_interval = u"PT60M";
  TaskTrigger daily;
  daily.kind = TaskTriggerKind::kDaily;
  daily.id = u"Daily_Trigger";
  daily.start_boundary = u"2024-03-03T23:59:59";
  daily.days_interval = 7;
  daily.repetition_interval = u"PT60M";
  // 1440 minutes are 24 hours, so the hourly repetition spans the full day. This is the one
  // trigger with a duration.
  daily.repetition_duration = u"PT1440M";
  t.triggers = {logon, reg, daily};
  // The path holds quotes, an ampersand and angle brackets, the characters that need escaping in
  // the document.
  t.action.path = u"\"C:\\Tools & <Co>\\PatchNotifier.exe\"";
  t.action.arguments = u"/t";
  return t;
}

TEST_F(TaskXmlTest, DocumentUsesTheSchemaNamesAndEscapesText) {
  ASSERT_TRUE(session_->Register(FullDefinition(name_)).ok());
  EXPECT_TRUE(session_->Exists(name_));
  XmlNode task;
  std::string raw;
  ASSERT_TRUE(ParseTask(name_, &task, &raw));
  EXPECT_NE(raw.find("\r\n"), std::string::npos);
  EXPECT_NE(raw.find("&quot;C:\\Tools &amp; &lt;Co&gt;\\PatchNotifier.exe&quot;"),
            std::string::npos);

  EXPECT_EQ(task.name, "Task");
  EXPECT_EQ(task.attrs["version"], "1.2");
  EXPECT_EQ(task.attrs["xmlns"], "http://schemas.microsoft.com/windows/2004/02/mit/task");
  EXPECT_EQ(task.ChildNames(), (std::vector<std::string>{"RegistrationInfo", "Principals",
                                                         "Settings", "Triggers", "Actions"}));
  EXPECT_EQ(task.Text("RegistrationInfo/Author"), "KELOMAR COMPUTER INC.");
  EXPECT_EQ(task.Text("RegistrationInfo/Description"), "");

  const XmlNode* principal = task.Find("Principals/Principal");
  ASSERT_NE(principal, nullptr);
  EXPECT_EQ(principal->attrs.at("id"), "KFP_Principal");
  EXPECT_EQ(principal->Text("GroupId"), "Administrators");
  EXPECT_EQ(principal->Text("LogonType"), "InteractiveToken");
  EXPECT_EQ(principal->Text("RunLevel"), "HighestAvailable");

  const XmlNode* settings = task.Find("Settings");
  ASSERT_NE(settings, nullptr);
  struct Setting {
    const char* path;
    const char* value;
  } expected[] = {{"MultipleInstancesPolicy", "IgnoreNew"},
                  {"DisallowStartIfOnBatteries", "false"},
                  {"StopIfGoingOnBatteries", "false"},
                  {"AllowStartOnDemand", "true"},
                  {"StartWhenAvailable", "true"},
                  {"RunOnlyIfNetworkAvailable", "false"},
                  {"IdleSettings/StopOnIdleEnd", "false"},
                  {"RunOnlyIfIdle", "false"},
                  {"ExecutionTimeLimit", "PT0S"}};
  for (const auto& s : expected) EXPECT_EQ(settings->Text(s.path), s.value) << s.path;

  const XmlNode* triggers = task.Find("Triggers");
  ASSERT_NE(triggers, nullptr);
  EXPECT_EQ(triggers->ChildNames(),
            (std::vector<std::string>{"LogonTrigger", "RegistrationTrigger", "CalendarTrigger"}));
  const XmlNode& logon = triggers->children[0];
  EXPECT_EQ(logon.attrs.at("id"), "KFP_Trigger");
  // The schema's sequence: base elements first, then the kind's own.
  EXPECT_EQ(logon.ChildNames(), (std::vector<std::string>{"Enabled", "Repetition", "Delay"}));
  EXPECT_EQ(logon.Text("Enabled"), "false");
  EXPECT_EQ(logon.Text("Repetition/Interval"), "PT60M");
  EXPECT_EQ(logon.Find("Repetition/Duration"), nullptr);
  EXPECT_EQ(logon.Text("Delay"), "PT60S");
  const XmlNode& reg = triggers->children[1];
  EXPECT_EQ(reg.attrs.at("id"), "Repeat_Trigger");
  EXPECT_EQ(reg.Text("Enabled"), "true");
  EXPECT_EQ(reg.Text("Delay"), "PT60M");
  EXPECT_EQ(reg.Text("Repetition/Interval"), "PT60M");
  const XmlNode& daily = triggers->children[2];
  EXPECT_EQ(daily.attrs.at("id"), "Daily_Trigger");
  EXPECT_EQ(daily.ChildNames(),
            (std::vector<std::string>{"Enabled", "StartBoundary", "Repetition", "ScheduleByDay"}));
  EXPECT_EQ(daily.Text("StartBoundary"), "2024-03-03T23:59:59");
  EXPECT_EQ(daily.Text("Repetition/Interval"), "PT60M");
  EXPECT_EQ(daily.Text("Repetition/Duration"), "PT1440M");
  EXPECT_EQ(daily.Text("ScheduleByDay/DaysInterval"), "7");
  EXPECT_EQ(daily.Find("Delay"), nullptr);

  const XmlNode* actions = task.Find("Actions");
  ASSERT_NE(actions, nullptr);
  EXPECT_EQ(actions->attrs.at("Context"), "KFP_Principal");
  EXPECT_EQ(actions->Text("Exec/Command"), "\"C:\\Tools & <Co>\\PatchNotifier.exe\"");
  EXPECT_EQ(actions->Text("Exec/Arguments"), "/t");
}

// Only a name and a program path are given at first, which shows the defaults. The same name is
// then registered again with the older compatibility level, and the version goes from 1.2 to 1.1.
TEST_F(TaskXmlTest, VersionFollowsTheCompatibilityAndEmptyPartsAreLeftOut) {
  TaskDefinition t;
  t.name = name_;
  t.action.path = u"x.exe";
  ASSERT_TRUE(session_->Register(t).ok());
  XmlNode task;
  ASSERT_TRUE(ParseTask(name_, &task));
  EXPECT_EQ(task.attrs["version"], "1.2");  // the scheduler's default level
  EXPECT_EQ(task.Find("Triggers"), nullptr);
  EXPECT_EQ(task.Find("Actions/Exec/Arguments"), nullptr);
  EXPECT_EQ(task.Find("Principals/Principal/GroupId"), nullptr);
  t.settings.compatibility = kfp::kTaskCompatibilityV1;
  ASSERT_TRUE(session_->Register(t).ok());  // replaces
  // A fresh node, so that the version read next can come only from the second document.
  task = XmlNode();
  ASSERT_TRUE(ParseTask(name_, &task));
  EXPECT_EQ(task.attrs["version"], "1.1");
}

TEST_F(TaskXmlTest, DeleteAndExistsWorkByName) {
  kfp::TaskResult r = session_->Delete(name_);
  EXPECT_EQ(r.step, kfp::TaskStep::kDelete);
  EXPECT_EQ(r.error.code, kfp::kErrFileNotFound);
  // The HRESULT form of a Win32 error: 0x80070000 combined with code 2, file not found, gives
  // 0x80070002.
  EXPECT_EQ(r.hresult(), 0x80070002u);
  ASSERT_TRUE(session_->Register(FullDefinition(name_)).ok());
  EXPECT_TRUE(session_->Exists(name_));
  EXPECT_TRUE(session_->Delete(name_).ok());
  EXPECT_FALSE(session_->Exists(name_));
  // Names are file names of the root folder only.
  TaskDefinition bad = FullDefinition(u"..\\..\\evil");
  // A name that would climb out of the task folder is refused at registration, and Exists()
  // answers false for it as for an empty name.
  EXPECT_FALSE(session_->Register(bad).ok());
  EXPECT_FALSE(session_->Exists(u"..\\..\\evil"));
  EXPECT_FALSE(session_->Exists(u""));
}

// The builders against the image's scheduler, with a host folder whose name
// needs escaping. No file system of Windows (nor the image) can hold such a
// folder, so the host path is given.
class TaskBuildersPosixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kfptest::ResetModuleState();
    // The notifier's path is built from this host folder with the file name exchanged, while the
    // restart task uses the host path itself.
    rec_.process.host_path = u"C:\\Program Files\\KELO & <Co>\\FleetPatch.exe";
    kfptest::MakeDirs(kfp::kDataFolder);
    Clean();
  }
  void TearDown() override {
    Clean();
    kfptest::ResetModuleState();
  }
  // Removes the files directly, without the scheduler, and ignores missing ones. It runs before
  // each test as well as after, so a task left by an aborted run cannot pass for a new one.
  void Clean() {
    std::remove(TaskFileNative(u"Patch Notifier").c_str());
    std::remove(TaskFileNative(u"KELO Fleet Patch").c_str());
  }
  kfptest::ScopedRecording rec_;
};

TEST_F(TaskBuildersPosixTest, NotifierTaskTakesBothShapesAndIsDeleted) {
  ASSERT_EQ(kfp::CheckPatchNotifier(), 1);
  XmlNode task;
  ASSERT_TRUE(ParseTask(u"Patch Notifier", &task));
  EXPECT_EQ(task.attrs["version"], "1.2");
  EXPECT_EQ(task.Find("Triggers")->ChildNames(),
            (std::vector<std::string>{"LogonTrigger", "RegistrationTrigger"}));
  EXPECT_EQ(task.Text("Actions/Exec/Command"),
            "\"C:\\Program Files\\KELO & <Co>\\PatchNotifier.exe\"");
  EXPECT_EQ(task.Text("Principals/Principal/GroupId"), "Administrators");

  ASSERT_EQ(
      kfp::AddLogonTriggerFromFEQ(kfp::kNotifierTaskName, kfp::kTaskAuthor, nullptr,
                                  kfp::ProgramActionPath(u"PatchNotifier.exe").c_str(), nullptr, 7),
      1);
  task = XmlNode();
  ASSERT_TRUE(ParseTask(u"Patch Notifier", &task));
  EXPECT_EQ(task.Find("Triggers")->ChildNames(), std::vector<std::string>{"CalendarTrigger"});
  // The check leaves the daily shape alone.
  ASSERT_EQ(kfp::CheckPatchNotifier(), 1);
  task = XmlNode();
  ASSERT_TRUE(ParseTask(u"Patch Notifier", &task));
  EXPECT_EQ(task.Find("Triggers")->ChildNames(), std::vector<std::string>{"CalendarTrigger"});

  EXPECT_EQ(kfp::DisableLogonAtStartup(kfp::kNotifierTaskName), 1);
  std::string doc;
  EXPECT_FALSE(kfp::posix::ReadWholeFile(TaskFileNative(u"Patch Notifier"), &doc));
  EXPECT_EQ(kfp::DisableLogonAtStartup(kfp::kNotifierTaskName), 1);  // missing: still 1
}

TEST_F(TaskBuildersPosixTest, RestartTaskInDebugModeCarriesTheArgument) {
  // A delay with no repetition: the document must carry Delay and have no Repetition element at
  // all.
  TRIGGER_INFO info{1, u"PT60S", 0, nullptr};
  ASSERT_EQ(SetTrigger(0, 0, 0, &info), 1u);
  XmlNode task;
  ASSERT_TRUE(ParseTask(u"KELO Fleet Patch", &task));
  EXPECT_EQ(task.Text("Triggers/LogonTrigger/Delay"), "PT60S");
  EXPECT_EQ(task.Find("Triggers/LogonTrigger/Repetition"), nullptr);
  EXPECT_EQ(task.Text("Actions/Exec/Command"),
            "\"C:\\Program Files\\KELO & <Co>\\FleetPatch.exe\"");
  EXPECT_EQ(task.Text("Actions/Exec/Arguments"), "/t");
}

TEST(AccountsPosix, AdministratorsGroupNameComesFromTheImage) {
  // S-1-5-32-544 is the well-known identifier of the Administrators group, whose display name
  // depends on the system's language. The image keeps that name in a file called after the
  // identifier.
  std::string file = kfp::posix::ImagePath("system/groups/S-1-5-32-544");
  kfp::posix::MakeDirs(kfp::posix::ParentOf(file));
  // The trailing newline belongs to the file and must not show up in the returned name.
  ASSERT_TRUE(kfp::posix::WriteFileAtomic(file, "Administradores\n").ok());
  std::u16string name;
  EXPECT_TRUE(kfp::getGroupName(&name));
  EXPECT_EQ(name, u"Administradores");
  std::remove(file.c_str());
  // Cleared so that the name from the first call cannot linger. With the file gone, the call still
  // succeeds and gives the English name.
  name.clear();
  EXPECT_TRUE(kfp::getGroupName(&name));
  EXPECT_EQ(name, u"Administrators");
}

}  // namespace
