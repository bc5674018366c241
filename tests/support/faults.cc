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
  previous_ = slot_.current(&had_override_);
  kfp::Platform record = platform;
  CensusInstalling(slot_, &record);
  slot_.install(&record);
}

ScopedPlatform::~ScopedPlatform() { slot_.install(had_override_ ? &previous_ : nullptr); }

// ---- FaultPlan ---------------------------------------------------------------

FaultPlan& FaultPlan::FailNth(FaultOp op, int n, uint32_t code, const u16string& match,
                              bool from_then_on) {
  std::lock_guard<std::mutex> hold(lock_);
  rules_.push_back(Rule{Kind::kFail, op, n, code, code, match, from_then_on, 0, {}});
  return *this;
}

FaultPlan& FaultPlan::AnswerNth(FaultOp op, int n, uint64_t value, const u16string& match,
                                bool from_then_on) {
  std::lock_guard<std::mutex> hold(lock_);
  rules_.push_back(Rule{Kind::kAnswer, op, n, value, 0, match, from_then_on, 0, {}});
  return *this;
}

FaultPlan& FaultPlan::WithNative(int64_t native) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!rules_.empty()) rules_.back().native = native;
  return *this;
}

FaultPlan& FaultPlan::Count(FaultOp op, const u16string& match) {
  std::lock_guard<std::mutex> hold(lock_);
  rules_.push_back(Rule{Kind::kCount, op, 0, kfp::kErrSuccess, 0, match, false, 0, {}});
  return *this;
}

FaultPlan& FaultPlan::Record(FaultOp op, const u16string& match) {
  std::lock_guard<std::mutex> hold(lock_);
  rules_.push_back(Rule{Kind::kRecord, op, 0, 0, 0, match, false, 0, {}});
  return *this;
}

void FaultPlan::Reset() {
  std::lock_guard<std::mutex> hold(lock_);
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
  bool stop = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    ++calls_[Index(op)];
    for (Rule& r : rules_) {
      if (r.op != op || !Contains(text, r.match)) continue;
      ++r.seen;
      if (r.kind == Kind::kRecord) r.calls.push_back(Call{text, args ? *args : CallArgs()});
      if (stop || (r.kind != Kind::kFail && r.kind != Kind::kAnswer) || r.n <= 0) continue;
      if (r.seen == r.n || (r.from_then_on && r.seen > r.n)) {
        stop = true;
        if (r.kind == Kind::kAnswer) {
          outcome->answered = true;
          outcome->value = r.value;
          outcome->native = r.native;
        } else {
          // The backend's code beside it, as GetLastError would give it.
          outcome->error = SysError::Of(static_cast<uint32_t>(r.value), r.native);
        }
      }
    }
    if (stop) ++failed_[Index(op)];
  }
  if (stop) {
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
    if (a[k] < u'0' || a[k] > u'9') return 0;
    v = v * 10 + (a[k] - u'0');
  }
  return negative ? -v : v;
}

std::vector<FaultPlan::Call> FaultPlan::Recorded(FaultOp op, const u16string& match) const {
  std::lock_guard<std::mutex> hold(lock_);
  for (const Rule& r : rules_) {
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
    if (r.op == op && r.match == match) return r.seen;
  }
  return -1;
}

ScopedFaults::ScopedFaults(FaultPlan* plan, PlatformSlot slot)
    : faulty_(CurrentPlatform(slot), plan), scope_(faulty_.record(), slot) {}

}  // namespace kfptest
