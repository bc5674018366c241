/*
 * Keeps scheduled tasks in memory and fakes account lookups, so tests can check what was asked and
 * make steps fail. Connect hands out sessions that record into the scheduler and read or change
 * its task map. ScopedTaskScheduler installs both fakes beside the other services in force.
 */
#include "support/task_recorder.h"

#include <memory>

#include "support/census.h"

namespace kfptest {

using namespace kfp;

namespace {

class RecordingSession : public TaskSession {
 public:
  // Holds a plain pointer, so the scheduler must outlive its sessions.
  explicit RecordingSession(RecordingTaskScheduler* owner) : owner_(owner) {}
  bool Exists(const u16string& name) override {
    owner_->exists_queries.push_back(name);
    return owner_->tasks.count(name) != 0;
  }
  TaskResult Delete(const u16string& name) override {
    owner_->deletions.push_back(name);
    if (owner_->tasks.erase(name) == 0) return TaskFailure(TaskStep::kDelete, kErrFileNotFound);
    return TaskResult::Ok();
  }
  TaskResult Register(const TaskDefinition& task) override {
    owner_->registrations.push_back(task);
    // A refused registration is still recorded, but tasks stays unchanged.
    if (!owner_->register_result.ok()) return owner_->register_result;
    // Registering a name again replaces the earlier task.
    owner_->tasks[task.name] = task;
    return TaskResult::Ok();
  }

 private:
  RecordingTaskScheduler* owner_;
};

}  // namespace

TaskResult TaskFailure(TaskStep step, uint32_t code, size_t trigger) {
  // Code 5 becomes 0x80070005; the code must fit in 16 bits to keep the upper half intact.
  return TaskResult::Fail(step, SysError::Of(code, 0x80070000u | code), trigger);
}

TaskResult RecordingTaskScheduler::Connect(std::unique_ptr<TaskSession>* session) {
  ++connects;
  CensusNoteInjection("tasks");
  if (!connect_result.ok()) return connect_result;
  session->reset(new RecordingSession(this));
  return TaskResult::Ok();
}

int RecordingTaskScheduler::Count(const std::vector<u16string>& calls,
                                  const u16string& name) const {
  int n = 0;
  for (const auto& c : calls) n += c == name ? 1 : 0;
  return n;
}

SysError FakeAccounts::QueryWmiStrings(const u16string&, const u16string&,
                                       std::vector<u16string>* values, WmiStep* failed) {
  CensusNoteInjection("accounts");
  // Cleared first, so a failed query leaves no old values.
  values->clear();
  *failed = wmi_failure;
  if (wmi_failure != WmiStep::kNone) return SysError::Of(kErrGenFailure, wmi_hresult);
  *values = wmi_names;
  return SysError::Ok();
}

SysError FakeAccounts::LookupSidName(const u16string&, u16string* name) {
  ++lookups;
  CensusNoteInjection("accounts");
  if (!lookup_works) return SysError::Of(kfp::kErrNoneMapped, kfp::kErrNoneMapped);
  *name = lookup_name;
  return SysError::Ok();
}

namespace {
Platform WithTasks(TaskScheduler* tasks, Accounts* accounts) {
  Platform p = CurrentPlatform();
  p.tasks = tasks;
  p.accounts = accounts;
  return p;
}
}  // namespace

// The fakes are declared before scope_, so they exist when it is set up and outlast it.
ScopedTaskScheduler::ScopedTaskScheduler() : scope_(WithTasks(&scheduler, &accounts)) {}

}  // namespace kfptest
