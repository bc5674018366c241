#include "support/census.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <typeinfo>

#include "support/faults.h"
#include "support/intercept.h"
#include "support/seam.h"

namespace kfptest {

using kfp::SysError;
using std::u16string;

namespace {

// Set once by CensusStart and not cleared again; it must be true before a slot can be attached.
std::atomic<bool> g_on{false};
// Tells only whether a call happened, not how many. It is atomic so that services called on other
// threads can set it.
std::atomic<bool> g_reached{false};
// Guards g_injected only. It is not recursive, so it must be free when NoteReplaced or
// CensusNoteInjection is called.
std::mutex g_lock;
// A set, so a service replaced twice in a test is named once and the names print in a fixed order.
std::set<std::string> g_injected;

void Hit() { g_reached = true; }

// Counts a call that reaches the system; fails none.
class Counting : public CallHook {
 public:
  bool Before(FaultOp op, const u16string&, SysError*) override {
    if (CountedByCensus(op)) Hit();
    return false;
  }
};

// One counting layer per slot, over the services the slot had before any
// test installed one; they live for the whole run.
struct Layer {
  Layer(const PlatformSlot& s, const kfp::Platform& p)
      : slot(s), real(p), counters(p, &hook), counting(counters.record()) {}
  PlatformSlot slot;
  kfp::Platform real;  // the backend's own services
  Counting hook;
  InterceptedPlatform counters;
  kfp::Platform counting;  // the counters over them
};

// clang-format off
#define KFP_MEMBERS(X)                                                                       \
  X(files) X(security) X(profile) X(registry) X(ipc) X(ui) X(process) X(firmware) X(crypto)  \
  X(http) X(system) X(devices) X(tasks) X(accounts) X(locale) X(xml) X(processes) X(trust)   \
  X(environment)
// clang-format on

std::vector<Layer*>& Layers() {
  static std::vector<Layer*> layers;
  return layers;
}

// Slots are passed around and copied, so they are matched by their install function, not by
// address. Returns null for a slot that was not attached.
Layer* LayerOf(void (*install)(const kfp::Platform*)) {
  for (Layer* l : Layers())
    if (l->slot.install == install) return l;
  return nullptr;
}

// Notes every service of `record` that is neither a counter of `layer`
// nor its backend's own, nor a pure observer (observers forward every call
// unchanged and note their own answers when a test makes them give some).
void NoteReplaced(Layer* layer, const kfp::Platform& record) {
  std::lock_guard<std::mutex> hold(g_lock);
#define KFP_NOTE(m)                                                                        \
  if (record.m != nullptr && record.m != layer->counting.m && record.m != layer->real.m && \
      dynamic_cast<Observer*>(record.m) == nullptr)                                        \
    g_injected.insert(#m);
  KFP_MEMBERS(KFP_NOTE)
#undef KFP_NOTE
}

class Listener : public testing::EmptyTestEventListener {
 public:
  explicit Listener(FILE* out) : out_(out) {}
  void OnTestStart(const testing::TestInfo&) override {
    g_reached = false;
    {
      std::lock_guard<std::mutex> hold(g_lock);
      g_injected.clear();
    }
    // Services a suite installed for all of its tests count in each.
    bool overridden = false;
    for (Layer* l : Layers()) NoteReplaced(l, l->slot.current(&overridden));
  }
  void OnTestEnd(const testing::TestInfo& t) override {
    // A test that put the default back by hand took the counters away: its
    // own replacements were not seen, so the line says so.
    for (Layer* l : Layers()) {
      bool overridden = false;
      l->slot.current(&overridden);
      if (overridden) continue;
      {
        std::lock_guard<std::mutex> hold(g_lock);
        g_injected.insert("unseen (counters removed)");
      }
      l->slot.install(&l->counting);
    }
    std::string injected;
    {
      std::lock_guard<std::mutex> hold(g_lock);
      for (const auto& s : g_injected) injected += (injected.empty() ? "" : ",") + s;
    }
    const char* result = t.result()->Skipped()  ? "skipped"
                         : t.result()->Passed() ? "passed"
                                                : "failed";
    std::fprintf(out_, "%s.%s\t%s\t%s\t%s\n", t.test_suite_name(), t.name(), result,
                 g_reached ? "os" : "-", injected.empty() ? "-" : injected.c_str());
    std::fflush(out_);
  }

 private:
  // Stays open until the program ends; the listener does not close it.
  FILE* out_;
};

}  // namespace

bool CensusOn() { return g_on; }

void CensusAdoptChild(const std::string& file) {
  if (!g_on) return;
  FILE* in = std::fopen(file.c_str(), "r");
  if (in == nullptr) return;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, in) != nullptr) {
    // name, result, reached, replaced (tab-separated, the last ends the line)
    std::string line(buf);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    size_t a = line.find('\t'), b = line.find('\t', a + 1), c = line.find('\t', b + 1);
    if (a == std::string::npos || b == std::string::npos || c == std::string::npos) continue;
    if (line.compare(b + 1, c - b - 1, "os") == 0) Hit();
    std::string rest = line.substr(c + 1);
    if (rest == "-") continue;
    std::lock_guard<std::mutex> hold(g_lock);
    for (size_t from = 0; from <= rest.size();) {
      size_t to = rest.find(',', from);
      if (to == std::string::npos) to = rest.size();
      if (to > from) g_injected.insert(rest.substr(from, to - from));
      from = to + 1;
    }
  }
  std::fclose(in);
}

// Has to run before the tests do, as the listener sees only what starts after it is added. An
// unset or empty variable leaves the census off.
void CensusStart() {
  const char* file = std::getenv("KFP_SEAM_CENSUS");
  if (file == nullptr || *file == 0) return;
  // The file is opened before the variable is cleared, because the name points into the
  // environment and may not outlive the change. Any earlier content is dropped.
  FILE* out = std::fopen(file, "w");
  // Test programs started as children must not write over it.
  SetEnv("KFP_SEAM_CENSUS", nullptr);
  if (out == nullptr) return;
  g_on = true;
  // Comes after g_on is set, since attaching returns at once while the census is off.
  CensusAttach(CoreSlot());
  // Googletest takes ownership of an appended listener.
  testing::UnitTest::GetInstance()->listeners().Append(new Listener(out));
}

// A second call for the same slot does nothing, which keeps counters from being stacked on
// counters.
void CensusAttach(const PlatformSlot& slot) {
  if (!g_on || LayerOf(slot.install) != nullptr) return;
  bool overridden = false;
  // Whatever is in force now becomes the layer's real services, so a slot must be attached before
  // a test installs a fake in it; that fake would otherwise pass for the backend.
  Layer* layer = new Layer(slot, slot.current(&overridden));
  Layers().push_back(layer);
  slot.install(&layer->counting);
}

// Changes the caller's record in place, so it has to run before the record is installed. For a
// fake files service beside the backend's xml, xml becomes its counter and "files" is noted. Slots
// that are not attached are left as they are.
void CensusInstalling(const PlatformSlot& slot, kfp::Platform* record) {
  if (!g_on) return;
  Layer* layer = LayerOf(slot.install);
  if (layer == nullptr) return;
    // A record made from the backend's own services gets the counters instead.
#define KFP_COUNT(m) \
  if (record->m == layer->real.m) record->m = layer->counting.m;
  KFP_MEMBERS(KFP_COUNT)
#undef KFP_COUNT
  NoteReplaced(layer, *record);
}

// Gives a test the services to build its fakes on. With the census on these are the counters, so a
// fake that passes a call through still marks the test as reaching the system. Only the core slot
// is covered.
kfp::Platform RealPlatform() {
  Layer* core = g_on ? LayerOf(&kfp::SetPlatform) : nullptr;
  return core != nullptr ? core->counting : kfp::DefaultPlatform();
}

// For replacements that do not show as a changed service pointer, such as an observer giving its
// own answer. The text is printed as it is in the last column, so a tab or line break in it would
// split the line.
void CensusNoteInjection(const char* what) {
  if (!g_on) return;
  std::lock_guard<std::mutex> hold(g_lock);
  g_injected.insert(what);
}

// Marks the test as reaching the system without a call through a counter.
void CensusNoteShipped() { g_reached = true; }

}  // namespace kfptest
