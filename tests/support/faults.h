// The fault-injection kit of the tests: install services for a scope, and
// make the n-th call of chosen methods fail.
//
//   ScopedPlatform / ScopedService
//       install a whole Platform record, or one service of the record in
//       force, for the life of the object; the services that were in force
//       before come back at its end (scopes nest).
//   FaultPlan
//       a countdown per rule: the n-th call of an operation (optionally only
//       calls whose path, key or host contains a text) fails with a Windows
//       error code, once or from then on. It counts every call, so a test
//       can first run clean, read Calls(), then fail each call in turn.
//       WritePartly() makes a failing write land half of its bytes first.
//   FaultyFiles, FaultyRegistry, FaultyHttp
//       wrappers (platform/wrappers.h) that ask the plan before each call
//       and wrap the files, keys, sessions and requests they hand out, so
//       writes to an open file or reads of a response count too.
//   ScopedFaults
//       puts all three over the services in force for a scope.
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
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/wrappers.h"

namespace kfptest {

// Where the scoped helpers install: the static core of the test program by
// default; a loaded library (support/library.h) brings its own.
struct PlatformSlot {
  kfp::Platform (*current)(bool* overridden) = nullptr;  // the record in force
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

// Marks a wrapper that forwards every call unchanged and only records
// (calls, arguments, trace lines): the census does not count it as an
// injected answer. An observer that can be told to answer for itself
// notes it with CensusNoteInjection (support/census.h) when it does.
class Observer {
 public:
  virtual ~Observer() = default;
};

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

enum class FaultOp {
  // FileSystem (text: the path) and File (text: the path it was opened with).
  kOpenFile, kRead, kWrite, kSeek, kTruncate, kFlush,
  kCreateDirectory, kRemoveDirectory, kDeleteFile, kMoveFile, kCopyFile,
  kListDirectory, kSetAttributes, kGetFreeSpace,
  // Registry (text: the key path) and RegKey (text: key path \ value name).
  kRegOpenKey, kRegCreateKey, kRegQueryValue, kRegSetValue, kRegDeleteValue,
  kRegDeleteSubKey,
  // Http (text: the agent, the host, the request's object).
  kHttpOpenSession, kHttpConnect, kHttpOpenRequest, kHttpSend, kHttpRead,
  kCount
};

class FaultPlan {
 public:
  // The n-th call (from 1) of `op` whose text contains `match` (any case;
  // empty: every call) fails with `code`; `from_then_on` fails the later
  // matching calls too.
  FaultPlan& FailNth(FaultOp op, int n, uint32_t code, const std::u16string& match = {},
                     bool from_then_on = false);
  FaultPlan& FailFrom(FaultOp op, int n, uint32_t code, const std::u16string& match = {}) {
    return FailNth(op, n, code, match, true);
  }
  // Counts the calls of `op` whose text contains `match`, failing none
  // (read them with CallsMatching).
  FaultPlan& Count(FaultOp op, const std::u16string& match);
  // A failing write first writes the first half of its bytes, as a disk
  // that fills up in the middle of a write does.
  FaultPlan& WritePartly() {
    partial_writes_ = true;
    return *this;
  }
  bool writes_partly() const { return partial_writes_; }
  // Drops the rules and the counts.
  void Reset();

  // Counts one call; true (and *error filled) when it is to fail.
  bool Check(FaultOp op, const std::u16string& text, kfp::SysError* error);

  // Calls of `op` seen (all texts), and of those the ones failed.
  int Calls(FaultOp op) const;
  int Failed(FaultOp op) const;
  // Calls of `op` whose text contains `match`, as counted by the first rule
  // (or Count) given for that pair; -1 when there is none.
  int CallsMatching(FaultOp op, const std::u16string& match) const;

 private:
  struct Rule {
    FaultOp op;
    int n;
    uint32_t code;
    std::u16string match;
    bool from_then_on;
    int seen = 0;
  };
  mutable std::mutex lock_;
  std::vector<Rule> rules_;
  std::array<int, static_cast<size_t>(FaultOp::kCount)> calls_{};
  std::array<int, static_cast<size_t>(FaultOp::kCount)> failed_{};
  bool partial_writes_ = false;
};

// ---- Services that ask the plan -------------------------------------------

class FaultyFiles : public kfp::FileSystemWrapper, public Observer {
 public:
  FaultyFiles(kfp::FileSystem* target, FaultPlan* plan) : FileSystemWrapper(target), plan_(plan) {}
  kfp::SysError SetAttributes(const std::u16string& path, uint32_t attributes) override;
  kfp::SysError CreateDirectory(const std::u16string& path) override;
  kfp::SysError RemoveDirectory(const std::u16string& path) override;
  kfp::SysError DeleteFile(const std::u16string& path) override;
  kfp::SysError MoveFile(const std::u16string& from, const std::u16string& to,
                         bool replace) override;
  kfp::SysError CopyFile(const std::u16string& from, const std::u16string& to,
                         bool fail_if_exists) override;
  kfp::SysError ListDirectory(const std::u16string& dir,
                              std::vector<kfp::DirEntry>* entries) override;
  kfp::SysError OpenFile(const std::u16string& path, kfp::FileAccess access,
                         kfp::FileDisposition disposition, uint32_t share,
                         std::unique_ptr<kfp::File>* file) override;
  kfp::SysError GetFreeSpace(const std::u16string& path, uint64_t* bytes) override;

 private:
  FaultPlan* plan_;
};

class FaultyRegistry : public kfp::RegistryWrapper, public Observer {
 public:
  FaultyRegistry(kfp::Registry* target, FaultPlan* plan) : RegistryWrapper(target), plan_(plan) {}
  kfp::SysError OpenKey(kfp::RegRoot root, const std::u16string& path, kfp::RegView view,
                        bool write, std::unique_ptr<kfp::RegKey>* key) override;
  kfp::SysError CreateKey(kfp::RegRoot root, const std::u16string& path, kfp::RegView view,
                          std::unique_ptr<kfp::RegKey>* key) override;

 private:
  FaultPlan* plan_;
};

class FaultyHttp : public kfp::HttpWrapper, public Observer {
 public:
  FaultyHttp(kfp::Http* target, FaultPlan* plan) : HttpWrapper(target), plan_(plan) {}
  kfp::SysError OpenSession(const std::u16string& agent,
                            std::unique_ptr<kfp::HttpSession>* session) override;

 private:
  FaultPlan* plan_;
};

// FaultyFiles, FaultyRegistry and FaultyHttp over the services in force.
class ScopedFaults {
 public:
  explicit ScopedFaults(FaultPlan* plan, PlatformSlot slot = CoreSlot());

 private:
  kfp::Platform base_;
  FaultyFiles files_;
  FaultyRegistry registry_;
  FaultyHttp http_;
  ScopedPlatform scope_;
};

}  // namespace kfptest

#endif  // KFP_TESTS_SUPPORT_FAULTS_H_
