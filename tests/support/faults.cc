/*
 * Swaps platform services for a scope and decides, call by call, whether an operation is made,
 * failed or answered. ScopedFaults wraps the services in force in interceptors that consult a
 * FaultPlan, and ScopedPlatform installs that record and later puts the former one back. Each call
 * ends up in FaultPlan::Check, which runs the matching actions, counts the call against every
 * matching rule and lets the first rule that is due decide. Rules and counters are guarded by the
 * plan's mutex, which is not held while actions run.
 */
#include "support/faults.h"

#include <utility>

#include "support/census.h"

namespace kfptest {

using kfp::SysError;
using std::u16string;

namespace {

kfp::Platform CoreCurrent(bool* overridden) {
  *overridden = &kfp::Sys() != &kfp::DefaultPlatform();
  return kfp::Sys();
}

// Folds ASCII letters only; other characters have to match exactly.
char16_t Fold(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

bool Contains(const u16string& text, const u16string& part) {
  if (part.empty()) return true;
  if (part.size() > text.size()) return false;
  for (size_t i = 0; i + part.size() <= text.size(); ++i) {
    size_t j = 0;
    while (j < part.size() && Fold(text[i + j]) == Fold(part[j])) ++j;
    if (j == part.size()) return true;
  }
  return false;
}

size_t Index(FaultOp op) { return static_cast<size_t>(op); }

}  // namespace

PlatformSlot CoreSlot() { return PlatformSlot{&CoreCurrent, &kfp::SetPlatform}; }

kfp::Platform CurrentPlatform(PlatformSlot slot) {
  bool overridden = false;
  return slot.current(&overridden);
}

ScopedPlatform::ScopedPlatform(const kfp::Platform& platform, PlatformSlot slot) : slot_(slot) {
  // Read before the install, since afterwards the slot would report the new record. Scopes on one
  // slot must end in reverse order, or an older record comes back too early.
  previous_ = slot_.current(&had_override_);
  // A copy, because the census may exchange services in it for its counters.
  kfp::Platform record = platform;
  CensusInstalling(slot_, &record);
  slot_.install(&record);
}

// Without an earlier override the slot gets null and not a copy of the default, so that it reports
// "not overridden" again.
ScopedPlatform::~ScopedPlatform() { slot_.install(had_override_ ? &previous_ : nullptr); }

// ---- FaultPlan ---------------------------------------------------------------

FaultPlan& FaultPlan::Add(Kind kind, FaultOp op, int n, uint64_t value, const u16string& match,
                          bool from_then_on) {
  std::lock_guard<std::mutex> hold(lock_);
  Rule r;
  r.kind = kind;
  r.op = op;
  r.n = n;
  r.value = value;
  // A failure carries its own code as the native one until WithNative changes it; an answer starts
  // with 0.
  r.native = kind == Kind::kFail ? static_cast<int64_t>(value) : 0;
  r.match = match;
  r.from_then_on = from_then_on;
  rules_.push_back(std::move(r));
  return *this;
}

FaultPlan& FaultPlan::FailNth(FaultOp op, int n, uint32_t code, const u16string& match,
                              bool from_then_on) {
  return Add(Kind::kFail, op, n, code, match, from_then_on);
}

FaultPlan& FaultPlan::AnswerNth(FaultOp op, int n, uint64_t value, const u16string& match,
                                bool from_then_on) {
  return Add(Kind::kAnswer, op, n, value, match, from_then_on);
}

FaultPlan& FaultPlan::AnswerText(FaultOp op, int n, const u16string& text, const u16string& match,
                                 bool from_then_on) {
  Add(Kind::kAnswer, op, n, 0, match, from_then_on);
  // Add has released the mutex by now, and it cannot be locked twice by one thread. Rules are to
  // be given from a single thread, as back() must still be the rule just added.
  std::lock_guard<std::mutex> hold(lock_);
  rules_.back().has_text = true;
  rules_.back().text = text;
  return *this;
}

FaultPlan& FaultPlan::WithNative(int64_t native) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!rules_.empty()) rules_.back().native = native;
  return *this;
}

FaultPlan& FaultPlan::Count(FaultOp op, const u16string& match) {
  // With n at 0 the rule is never due in Check and only counts.
  return Add(Kind::kCount, op, 0, 0, match, false);
}

FaultPlan& FaultPlan::Record(FaultOp op, const u16string& match) {
  return Add(Kind::kRecord, op, 0, 0, match, false);
}

FaultPlan& FaultPlan::OnCall(FaultOp op, std::function<void(const Call&)> act,
                             const u16string& match) {
  Add(Kind::kAct, op, 0, 0, match, false);
  std::lock_guard<std::mutex> hold(lock_);
  rules_.back().act = std::move(act);
  return *this;
}

FaultPlan& FaultPlan::Drop(FaultOp op) {
  std::lock_guard<std::mutex> hold(lock_);
  // Runs backwards so that an erase does not shift the rules still to be visited.
  for (size_t i = rules_.size(); i-- > 0;) {
    const Rule& r = rules_[i];
    if (r.op == op && (r.kind == Kind::kFail || r.kind == Kind::kAnswer))
      rules_.erase(rules_.begin() + static_cast<long>(i));
  }
  return *this;
}

void FaultPlan::Reset() {
  std::lock_guard<std::mutex> hold(lock_);
  // The setting made by WritePartly is not touched here and stays on.
  rules_.clear();
  calls_.fill(0);
  failed_.fill(0);
}

void FaultPlan::ClearCounts() {
  std::lock_guard<std::mutex> hold(lock_);
  for (Rule& r : rules_) {
    r.seen = 0;
    r.calls.clear();
  }
  calls_.fill(0);
  failed_.fill(0);
}

bool FaultPlan::Check(FaultOp op, const u16string& text, const CallArgs* args, Outcome* outcome) {
  // The actions are copied under the lock and run after it is released, so an action may itself
  // use the plan without a deadlock. A rule it adds already applies to the call in progress.
  std::vector<std::function<void(const Call&)>> acts;
  {
    std::lock_guard<std::mutex> hold(lock_);
    for (const Rule& r : rules_)
      if (r.kind == Kind::kAct && r.op == op && Contains(text, r.match)) acts.push_back(r.act);
  }
  if (!acts.empty()) {
    const Call call{text, args ? *args : CallArgs()};
    for (const auto& act : acts) act(call);
  }
  bool stop = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    ++calls_[Index(op)];
    for (Rule& r : rules_) {
      if (r.op != op || !Contains(text, r.match)) continue;
      // Counted even when an earlier rule has decided the call, which keeps all countdowns in step
      // with the real calls: rules for the 1st and the 2nd write fail the first two writes, one
      // each.
      ++r.seen;
      if (r.kind == Kind::kRecord) r.calls.push_back(Call{text, args ? *args : CallArgs()});
      if (stop || (r.kind != Kind::kFail && r.kind != Kind::kAnswer) || r.n <= 0) continue;
      // With n = 3 only the third matching call is hit; with from_then_on the fourth and later
      // ones are too.
      if (r.seen == r.n || (r.from_then_on && r.seen > r.n)) {
        stop = true;
        if (r.kind == Kind::kAnswer) {
          outcome->answered = true;
          outcome->value = r.value;
          outcome->native = r.native;
          // The outcome gets its own copy of the text, which stays valid when the rules change
          // after the lock is released.
          if (r.has_text) outcome->text = std::make_shared<const u16string>(r.text);
        } else {
          // The backend's code beside it, as GetLastError would give it.
          outcome->error = SysError::Of(static_cast<uint32_t>(r.value), r.native);
        }
      }
    }
    // Goes up once per stopped call, for answers as well as failures.
    if (stop) ++failed_[Index(op)];
  }
  if (stop) {
    // Noted only when a rule really stopped a call; a plan that merely counts or records leaves no
    // mark in the census.
    CensusNoteInjection(
        (std::string(ServiceOf(op)) + (outcome->answered ? ": answer" : ": fault")).c_str());
  }
  return stop;
}

int64_t FaultPlan::Call::Number(size_t i) const {
  if (i >= args.size()) return 0;
  const std::u16string& a = args[i];
  const bool negative = !a.empty() && a[0] == u'-';
  int64_t v = 0;
  for (size_t k = negative ? 1 : 0; k < a.size(); ++k) {
    // One character that is no digit makes the whole result 0: "-12" gives -12, "12a" gives 0. The
    // number has to fit in an int64_t.
    if (a[k] < u'0' || a[k] > u'9') return 0;
    v = v * 10 + (a[k] - u'0');
  }
  return negative ? -v : v;
}

kfp::ShellExecuteRequest ShellRequestOf(const FaultPlan::Call& call) {
  kfp::ShellExecuteRequest r;
  r.file = call.text;
  // The arguments are taken by position as verb, parameters, directory and show. With any other
  // number of them only the file is filled in.
  if (call.args.size() == 4) {
    r.verb = call.args[0];
    r.parameters = call.args[1];
    r.directory = call.args[2];
    r.show = static_cast<int32_t>(call.Number(3));
  }
  return r;
}

std::vector<FaultPlan::Call> FaultPlan::Recorded(FaultOp op, const u16string& match) const {
  std::lock_guard<std::mutex> hold(lock_);
  for (const Rule& r : rules_) {
    // The match text is compared exactly here, case included, unlike the search in Check: pass the
    // same text that Record was given.
    if (r.kind == Kind::kRecord && r.op == op && r.match == match) return r.calls;
  }
  return {};
}

int FaultPlan::Calls(FaultOp op) const {
  std::lock_guard<std::mutex> hold(lock_);
  return calls_[Index(op)];
}

int FaultPlan::Failed(FaultOp op) const {
  std::lock_guard<std::mutex> hold(lock_);
  return failed_[Index(op)];
}

int FaultPlan::CallsMatching(FaultOp op, const u16string& match) const {
  std::lock_guard<std::mutex> hold(lock_);
  for (const Rule& r : rules_) {
    // A rule of any kind will do, since they all count. 0 means that the rule exists but no call
    // matched, -1 that there is no such rule.
    if (r.op == op && r.match == match) return r.seen;
  }
  return -1;
}

// The interceptors are built from the services in force before the scope replaces them. Members
// are destroyed in reverse order, so the old record is back before the interceptors go. The plan
// is not owned and must outlive this object.
ScopedFaults::ScopedFaults(FaultPlan* plan, PlatformSlot slot)
    : faulty_(CurrentPlatform(slot), plan), scope_(faulty_.record(), slot) {}

}  // namespace kfptest
