// A task scheduler and an accounts service that live in memory: they keep
// the tasks as data, record every call and refuse a step on request. Each
// notes its answers to the census when it is asked, so a test that installs
// one but never reaches it injects nothing.
#ifndef KFP_TESTS_SUPPORT_TASK_RECORDER_H_
#define KFP_TESTS_SUPPORT_TASK_RECORDER_H_

#include <map>
#include <string>
#include <vector>

#include "platform/accounts.h"
#include "platform/platform.h"
#include "platform/task_scheduler.h"
#include "support/faults.h"

namespace kfptest {

class RecordingTaskScheduler : public kfp::TaskScheduler, public Observer {
 public:
  // The scheduler's root folder, by task name.
  std::map<std::u16string, kfp::TaskDefinition> tasks;
  // Every call, in order.
  int connects = 0;
  std::vector<std::u16string> exists_queries;
  std::vector<std::u16string> deletions;
  std::vector<kfp::TaskDefinition> registrations;
  // Set to make Connect or Register fail with that result.
  kfp::TaskResult connect_result;
  kfp::TaskResult register_result;

  kfp::TaskResult Connect(std::unique_ptr<kfp::TaskSession>* session) override;

  int Count(const std::vector<std::u16string>& calls, const std::u16string& name) const;
};

// HRESULT_FROM_WIN32(code), with the Windows code beside it.
kfp::TaskResult TaskFailure(kfp::TaskStep step, uint32_t code, size_t trigger = 0);

class FakeAccounts : public kfp::Accounts, public Observer {
 public:
  std::vector<std::u16string> wmi_names{u"Administrators"};
  kfp::WmiStep wmi_failure = kfp::WmiStep::kNone;  // kNone: the query works
  uint32_t wmi_hresult = 0x80041003;
  bool lookup_works = true;
  std::u16string lookup_name = u"Administrators";
  int lookups = 0;

  kfp::SysError QueryWmiStrings(const std::u16string& wql, const std::u16string& property,
                                std::vector<std::u16string>* values, kfp::WmiStep* failed) override;
  kfp::SysError LookupSidName(const std::u16string& sid, std::u16string* name) override;
};

// Installs a RecordingTaskScheduler and FakeAccounts into a copy of the
// services in force; puts the previous services back at the end.
class ScopedTaskScheduler {
 public:
  ScopedTaskScheduler();
  ScopedTaskScheduler(const ScopedTaskScheduler&) = delete;
  ScopedTaskScheduler& operator=(const ScopedTaskScheduler&) = delete;
  RecordingTaskScheduler scheduler;
  FakeAccounts accounts;

 private:
  ScopedPlatform scope_;
};

}  // namespace kfptest

#endif
