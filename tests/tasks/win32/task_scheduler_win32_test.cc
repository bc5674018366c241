// Task Scheduler 2.0 over COM. Wine keeps neither triggers nor principals
// nor actions, so only registration, lookup and deletion are checked here;
// the definitions themselves are checked as data (tasks_test.cc).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/task_scheduler.h"
#include "support/platform_scratch.h"
#include "sysinfo/accounts.h"
#include "tasks/tasks.h"

namespace {

using kfp::TaskDefinition;

// What Wine's scheduler takes: it refuses (E_NOTIMPL) the group, logon
// type and run level of the principal, the idle settings and the creation
// of logon and registration triggers, so the definition leaves them unset.
TaskDefinition Definition(const std::u16string& name) {
  TaskDefinition t;
  t.name = name;
  t.author = kfp::kTaskAuthor;
  t.principal.id = u"KFP_Principal";
  t.principal.logon_type = kfp::TaskLogonType::kUnset;
  t.principal.run_level = kfp::TaskRunLevel::kUnset;
  t.settings.apply = false;
  t.action.path = u"\"C:\\windows\\system32\\notepad.exe\"";
  t.action.arguments = u"/t";
  return t;
}

TEST(TaskSchedulerWin32, RegisterExistsAndDelete) {
  std::unique_ptr<kfp::TaskSession> session;
  kfp::TaskResult r = kfp::DefaultTaskScheduler()->Connect(&session);
  ASSERT_TRUE(r.ok()) << static_cast<int>(r.step) << " " << std::hex << r.hresult();
  std::u16string name = kfptest::UniqueName("kfptask");
  EXPECT_FALSE(session->Exists(name));
  r = session->Register(Definition(name));
  ASSERT_TRUE(r.ok()) << static_cast<int>(r.step) << " " << std::hex << r.hresult();
  EXPECT_TRUE(session->Exists(name));
  r = session->Register(Definition(name));  // create or update
  EXPECT_TRUE(r.ok()) << static_cast<int>(r.step) << " " << std::hex << r.hresult();
  EXPECT_TRUE(session->Delete(name).ok());
  EXPECT_FALSE(session->Exists(name));
  r = session->Delete(name);
  EXPECT_EQ(r.step, kfp::TaskStep::kDelete);
  EXPECT_EQ(r.hresult() & 0x80000000u, 0x80000000u);
}

TEST(TaskSchedulerWin32, SessionsNestOnOneThread) {
  std::unique_ptr<kfp::TaskSession> outer, inner;
  ASSERT_TRUE(kfp::DefaultTaskScheduler()->Connect(&outer).ok());
  ASSERT_TRUE(kfp::DefaultTaskScheduler()->Connect(&inner).ok());
  inner.reset();
  EXPECT_FALSE(outer->Exists(kfptest::UniqueName("none")));
}

TEST(TaskSchedulerWin32, DeletingAMissingTaskStillReportsTheSchedulerReached) {
  EXPECT_EQ(kfp::DisableLogonAtStartup(kfptest::UniqueName("missing").c_str()), 1);
}

// WMI answers no rows under Wine; the SID lookup still names the group.
TEST(AccountsWin32, AdministratorsGroupHasAName) {
  std::u16string name;
  ASSERT_TRUE(kfp::getGroupName(&name));
  EXPECT_FALSE(name.empty());
}

}  // namespace
