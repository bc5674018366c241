// Scratch places for tests that run on both backends: a folder under
// C:\ProgramData\kfptest\ and a key under HKLM\SOFTWARE\kfptest\, each with
// a name no other test or run uses, removed again at the end.
#ifndef KFP_TESTS_SUPPORT_PLATFORM_SCRATCH_H_
#define KFP_TESTS_SUPPORT_PLATFORM_SCRATCH_H_

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace kfptest {

// "<stem>-<thread>-<time>-<counter>", unique within a machine.
std::u16string UniqueName(const char* stem);

class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  const std::u16string& path() const { return path_; }
  std::u16string operator/(const std::u16string& name) const { return path_ + u"\\" + name; }

 private:
  std::u16string path_;
};

// The key path is relative to HKLM, e.g. "SOFTWARE\kfptest\k-1-2-3"; the
// destructor removes it from both registry views.
class ScratchKey {
 public:
  ScratchKey();
  ~ScratchKey();
  const std::u16string& path() const { return path_; }
  const std::u16string& name() const { return name_; }

 private:
  std::u16string name_;
  std::u16string path_;
};

// Deletes a key and everything below it (best effort).
void DeleteKeyTree(kfp::RegRoot root, const std::u16string& path, kfp::RegView view);

// The value `FirstRun` of the library's key (made when missing), put back
// as it was, or deleted when there was none, at the end.
class ScopedFirstRun {
 public:
  ScopedFirstRun();
  ~ScopedFirstRun();
  ScopedFirstRun(const ScopedFirstRun&) = delete;
  ScopedFirstRun& operator=(const ScopedFirstRun&) = delete;
  bool ok() const { return key_ != nullptr; }
  void Set(uint32_t value);
  kfp::RegKey* key() { return key_.get(); }  // for other kinds of value

 private:
  std::unique_ptr<kfp::RegKey> key_;
  bool had_ = false;
  uint32_t type_ = 0;
  std::vector<uint8_t> saved_;
};

// The library's own key (HKLM, 32-bit view) as the client's installer
// leaves it: made when missing, and removed at the end when made here.
class ScopedLibraryKey {
 public:
  ScopedLibraryKey();
  ~ScopedLibraryKey();
  ScopedLibraryKey(const ScopedLibraryKey&) = delete;
  ScopedLibraryKey& operator=(const ScopedLibraryKey&) = delete;

 private:
  bool made_ = false;
};

}  // namespace kfptest

#endif
