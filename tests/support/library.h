// Export-level tests call the library as a host does: loaded by full path
// (LoadLibraryW + GetProcAddress under Windows, dlopen + dlsym on Linux) and
// called through cdecl pointers of the types include/kfpcore.h declares, so
// the library's own loader callback, runtime and export table are what the
// test sees, and a test reads the same on both backends:
//
//   kfptest::KfpLibrary& lib = kfptest::KfpLibrary::Shipped();
//   ASSERT_TRUE(lib.loaded()) << lib.why();
//   EXPECT_EQ(KFP_CALL(lib, IsSupported)(model, 64), 1);
//
// A new export needs nothing here: KFP_CALL takes its type from the header.
//
// Shipped()  bin/kfpcore.dll, bin/libkfpcore.so: the library as installed,
//            exporting exactly the names of src/api/kfpcore.def.
// Testing()  bin/kfpcore_testing.dll, bin/libkfpcore_testing.so: the same
//            objects plus the injection entry kfptest_Hooks
//            (support/library_hooks.h), for tests that must inject a
//            service (Wine lacks it, another machine, a fault). slot()
//            plugs it into the fault kit:
//              kfptest::ScopedService<kfp::Firmware> fw(&kfp::Platform::firmware,
//                                                       &fixture, lib.slot());
//              kfptest::ScopedFaults faults(&plan, lib.slot());
//
// Each library is loaded once per test program and stays loaded; tests reset
// its state with ResetModuleState(). Every export called through KFP_CALL is
// noted; a full run fails when an export of kfpcore.def was not called
// through a loaded library (support/library.cc).
#ifndef KFP_TESTS_SUPPORT_LIBRARY_H_
#define KFP_TESTS_SUPPORT_LIBRARY_H_

#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "kfpcore.h"
#include "platform/platform.h"
#include "support/faults.h"
#include "support/library_hooks.h"

namespace kfptest {

class KfpLibrary {
 public:
  static KfpLibrary& Shipped();
  static KfpLibrary& Testing();

  bool loaded() const { return handle_ != nullptr; }
  const std::string& why() const { return why_; }  // why it did not load
  const std::string& path() const { return path_; }

  // The export's address; null when the library lacks it.
  void* Symbol(const char* name);
  // The export as a pointer of type F; throws (a failure of the test) when
  // the library lacks it.
  template <class F>
  F Export(const char* name) {
    void* p = Symbol(name);
    if (p == nullptr) throw std::runtime_error(path_ + " lacks the export " + name);
    Note(name);
    return reinterpret_cast<F>(p);
  }

  // ---- test build only (null hooks on the shipped library) ---------------
  const LibraryHooks* hooks() const { return hooks_; }
  // Where the fault kit installs services in this library.
  PlatformSlot slot() const;
  // The library's services in force.
  kfp::Platform Current() const;
  void ResetModuleState();
  // A named item of the library's state (see library_hooks_entry.cc).
  template <class T>
  T* State(const char* name) {
    void* p = hooks_ != nullptr ? hooks_->state(name) : nullptr;
    if (p == nullptr) throw std::runtime_error(std::string("no library state ") + name);
    return static_cast<T*>(p);
  }
  volatile int& Flag(const char* name) { return *State<volatile int>(name); }
  // A named internal function of the library, as a pointer of type F.
  template <class F>
  F Function(const char* name) {
    void* p = hooks_ != nullptr ? hooks_->state(name) : nullptr;
    if (p == nullptr) throw std::runtime_error(std::string("no library function ") + name);
    return reinterpret_cast<F>(p);
  }

  // Exports called through any loaded library so far.
  static std::set<std::string> Called();
  // The names of src/api/kfpcore.def.
  static std::vector<std::string> DefNames();

 private:
  explicit KfpLibrary(const std::string& file);
  void Note(const char* name);

  std::string path_;
  std::string why_;
  void* handle_ = nullptr;
  const LibraryHooks* hooks_ = nullptr;
  std::mutex lock_;
  std::map<std::string, void*> symbols_;
};

}  // namespace kfptest

// The export `name` of a loaded library, typed as include/kfpcore.h
// declares it: KFP_CALL(lib, GetVersionString)().
#define KFP_CALL(lib, name) ((lib).Export<decltype(&::name)>(#name))

#endif  // KFP_TESTS_SUPPORT_LIBRARY_H_
