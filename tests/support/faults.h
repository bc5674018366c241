// The fault-injection kit of the tests: install services for a scope, and
// make the n-th call of chosen methods fail.
//
//   ScopedPlatform / ScopedService
//       install a whole Platform record, or one service of the record in
//       force, for the life of the object; the services that were in force
//       before come back at its end (scopes nest).
//   FaultPlan
//       a countdown per rule: the n-th call of an operation of any service
//       (FaultOp, support/intercept.h; optionally only calls whose path,
//       key, host or name contains a text) fails with a Windows error
//       code, once or from then on. It counts every call, so a test can
//       first run clean, read Calls(), then fail each call in turn.
//       WritePartly() makes a failing write land half of its bytes first.
//       AnswerNth makes a call answer for the system instead (a success,
//       a window, a button) without being made; Record keeps the calls of
//       an operation with their arguments.
//   ScopedFaults
//       puts interceptors that ask the plan over every service in force
//       for a scope; they wrap the objects the services hand out (files,
//       keys, sessions, requests, children, ...), so writes to an open file
//       or reads of a response count too.
//
//   kfptest::FaultPlan plan;
//   plan.FailNth(kfptest::FaultOp::kWrite, 3, kfp::kErrDiskFull, u"logtrack.txt");
//   {
//     kfptest::ScopedFaults faults(&plan);
//     ...  // the third write to the journal fails with ERROR_DISK_FULL
//   }
//   EXPECT_EQ(plan.Failed(kfptest::FaultOp::kWrite), 1);
//
// The plan is thread-safe: the library's own threads may count against it.
#ifndef KFP_TESTS_SUPPORT_FAULTS_H_
#define KFP_TESTS_SUPPORT_FAULTS_H_

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/wrappers.h"
#include "support/intercept.h"

namespace kfptest {

// Where the scoped helpers install: the static core of the test program by
// default; a loaded library (support/library.h) brings its own.
struct PlatformSlot {
  kfp::Platform (*current)(bool* overridden) = nullptr;      // the record in force
  void (*install)(const kfp::Platform* platform) = nullptr;  // null: default
};
PlatformSlot CoreSlot();

class ScopedPlatform {
 public:
  explicit ScopedPlatform(const kfp::Platform& platform, PlatformSlot slot = CoreSlot());
  ~ScopedPlatform();
  ScopedPlatform(const ScopedPlatform&) = delete;
  ScopedPlatform& operator=(const ScopedPlatform&) = delete;
  // The record this scope replaced.
  const kfp::Platform& previous() const { return previous_; }

 private:
  PlatformSlot slot_;
  kfp::Platform previous_;
  bool had_override_ = false;
};

// For fixtures: Install in SetUp (again to change the record), Restore in
// TearDown or at destruction.
class FixturePlatform {
 public:
  void Install(const kfp::Platform& platform, PlatformSlot slot = CoreSlot()) {
    scope_.reset();
    scope_.reset(new ScopedPlatform(platform, slot));
  }
  void Restore() { scope_.reset(); }

 private:
  std::unique_ptr<ScopedPlatform> scope_;
};

// The services in force of `slot`.
kfp::Platform CurrentPlatform(PlatformSlot slot = CoreSlot());

// The backend's own services of the static core, for wrappers to forward
// to (under KFP_SEAM_CENSUS, the census's counters over them).
kfp::Platform RealPlatform();

// One service swapped into the record in force:
//   ScopedService<kfp::Ui> ui(&kfp::Platform::ui, &fake_ui);
template <class Service>
class ScopedService {
 public:
  ScopedService(Service* kfp::Platform::*member, Service* service, PlatformSlot slot = CoreSlot())
      : scope_(With(member, service, slot), slot) {}
  // The service that was in force, for a wrapper to forward to.
  Service* previous() const { return previous_; }

 private:
  kfp::Platform With(Service* kfp::Platform::*member, Service* service, PlatformSlot slot) {
    kfp::Platform p = CurrentPlatform(slot);
    previous_ = p.*member;
    p.*member = service;
    return p;
  }
  Service* previous_ = nullptr;
  ScopedPlatform scope_;
};

// ---- The countdown plan ----------------------------------------------------

// FaultOp names every operation of every service (support/intercept.h).
class FaultPlan : public CallHook {
 public:
  // A call as recorded: its text and its other arguments.
  struct Call {
    std::u16string text;
    CallArgs args;
    // Argument i read as a number; 0 when it is none.
    int64_t Number(size_t i) const;
  };
  // The n-th call (from 1) of `op` whose text contains `match` (any case;
  // empty: every call) fails with `code`; `from_then_on` fails the later
  // matching calls too.
  FaultPlan& FailNth(FaultOp op, int n, uint32_t code, const std::u16string& match = {},
                     bool from_then_on = false);
  FaultPlan& FailFrom(FaultOp op, int n, uint32_t code, const std::u16string& match = {}) {
    return FailNth(op, n, code, match, true);
  }
  // The n-th matching call of `op` is not made and returns `value`: a
  // SysError of that code (0: success, the outputs as the caller left
  // them: no child, no handle), a bool (value != 0) or a number (a window,
  // a button, a code). Results of another kind answer as a failure with
  // code `value` would.
  FaultPlan& AnswerNth(FaultOp op, int n, uint64_t value, const std::u16string& match = {},
                       bool from_then_on = false);
  FaultPlan& AnswerFrom(FaultOp op, int n, uint64_t value, const std::u16string& match = {}) {
    return AnswerNth(op, n, value, match, true);
  }
  // The n-th matching call of `op` is not made and succeeds with `text` as
  // its text result (a short name, a folder, a variable, a profile
  // string, a user name).
  FaultPlan& AnswerText(FaultOp op, int n, const std::u16string& text,
                        const std::u16string& match = {}, bool from_then_on = false);
  // The failure or answer of the rule given last carries `native` as the
  // backend's own code (GetLastError, errno, a trust check's last error)
  // in place of the code itself.
  FaultPlan& WithNative(int64_t native);
  // Counts the calls of `op` whose text contains `match`, failing none
  // (read them with CallsMatching).
  FaultPlan& Count(FaultOp op, const std::u16string& match);
  // Keeps every call of `op` whose text contains `match`, in order, with
  // its arguments (CallArgs, intercept.h): Recorded(op, match).
  FaultPlan& Record(FaultOp op, const std::u16string& match = {});
  std::vector<Call> Recorded(FaultOp op, const std::u16string& match = {}) const;
  // A failing write first writes the first half of its bytes, as a disk
  // that fills up in the middle of a write does.
  FaultPlan& WritePartly() {
    partial_writes_ = true;
    return *this;
  }
  bool WritesPartly() const override { return partial_writes_; }
  // Runs `act` at every call of `op` whose text contains `match`, before
  // the call is made or answered (outside the plan's lock): a test acts as
  // another party while the call happens.
  FaultPlan& OnCall(FaultOp op, std::function<void(const Call&)> act,
                    const std::u16string& match = {});
  // Drops the failures and answers given for `op`; counts, records and
  // actions stay.
  FaultPlan& Drop(FaultOp op);
  // Drops the rules and the counts.
  void Reset();
  // Zeroes the counts and drops the recorded calls; the rules stay, their
  // countdowns start again.
  void ClearCounts();

  // Counts one call; true (and *outcome filled) when it is not to be made.
  bool Check(FaultOp op, const std::u16string& text, const CallArgs* args, Outcome* outcome);
  bool Before(FaultOp op, const std::u16string& text, kfp::SysError* error) override {
    Outcome outcome;
    const bool stop = Check(op, text, nullptr, &outcome);
    *error = outcome.error;
    return stop;
  }
  bool Ask(FaultOp op, const std::u16string& text, const CallArgs* args,
           Outcome* outcome) override {
    return Check(op, text, args, outcome);
  }

  // Calls of `op` seen (all texts), and of those the ones failed (or
  // answered).
  int Calls(FaultOp op) const;
  int Failed(FaultOp op) const;
  // Calls of `op` whose text contains `match`, as counted by the first rule
  // (or Count) given for that pair; -1 when there is none.
  int CallsMatching(FaultOp op, const std::u16string& match) const;

 private:
  enum class Kind { kFail, kAnswer, kCount, kRecord, kAct };
  struct Rule {
    Kind kind = Kind::kCount;
    FaultOp op = FaultOp::kCount;
    int n = 0;
    uint64_t value = 0;     // the code to fail with, or the answer
    int64_t native = 0;     // the backend's code beside it
    bool has_text = false;  // an answer that is a text
    std::u16string text;
    std::u16string match;
    bool from_then_on = false;
    int seen = 0;
    std::vector<Call> calls;               // kRecord
    std::function<void(const Call&)> act;  // kAct
  };
  FaultPlan& Add(Kind kind, FaultOp op, int n, uint64_t value, const std::u16string& match,
                 bool from_then_on);
  mutable std::mutex lock_;
  std::vector<Rule> rules_;
  std::array<int, static_cast<size_t>(FaultOp::kCount)> calls_{};
  std::array<int, static_cast<size_t>(FaultOp::kCount)> failed_{};
  bool partial_writes_ = false;
};

// Interceptors that ask `plan` over every service in force of `slot`, for
// the life of the object.
class ScopedFaults {
 public:
  explicit ScopedFaults(FaultPlan* plan, PlatformSlot slot = CoreSlot());

 private:
  InterceptedPlatform faulty_;
  ScopedPlatform scope_;
};

// A recorded start (FaultOp::kShellExecute) as the request it was.
kfp::ShellExecuteRequest ShellRequestOf(const FaultPlan::Call& call);

}  // namespace kfptest

#endif  // KFP_TESTS_SUPPORT_FAULTS_H_
