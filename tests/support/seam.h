// Test helpers over the platform seam: files, module state, captured trace.
#ifndef KFP_TESTS_SUPPORT_SEAM_H_
#define KFP_TESTS_SUPPORT_SEAM_H_

#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/wrappers.h"
#include "support/census.h"
#include "support/faults.h"

namespace kfptest {

using kfp::u16string;

std::string ReadBytes(const u16string& path);  // empty when missing
bool WriteBytes(const u16string& path, const std::string& bytes);
bool Exists(const u16string& path);
void MakeDirs(const u16string& path);              // with parents
void RemoveTree(const u16string& path);            // best effort, no links followed
void SetEnv(const char* name, const char* value);  // for the process and its children
std::string GetEnv(const char* name);              // "" when unset

// Puts the module globals back to their state before process attach.
void ResetModuleState();

// A Process that records debugger output and can pretend to be another
// host or to lack evtrace.dll; everything else goes to the real one (the
// test program's, or `target`, e.g. a loaded library's own).
//
// The library's threads append while a test reads: read the lines with
// Narrow()/Wide()/Traced() (under the lock), not the fields, whenever a
// thread of the library may still be tracing.
class RecordingProcess : public kfp::ProcessWrapper, public Observer {
 public:
  RecordingProcess();
  explicit RecordingProcess(kfp::Process* target);
  u16string host_path;     // empty: the real one
  bool fail_load = false;  // LoadLibrary fails as for a missing file
  int load_attempts = 0;
  bool have_ui_language = true;
  uint16_t ui_language = 0x409;
  bool fake_ui_language = false;
  std::vector<std::string> narrow_lines;
  std::vector<u16string> wide_lines;

  std::vector<std::string> Narrow();
  std::vector<u16string> Wide();
  void ClearLines();
  // A line "<kfpcore> " + `line` was traced.
  bool Traced(const std::string& line);
  bool TracedW(const u16string& line);

  u16string HostExecutablePath() override;
  kfp::SysError LoadLibrary(const u16string& path, std::unique_ptr<kfp::Library>* lib) override;
  void DebugOutputA(const char* text) override;
  void DebugOutputW(const char16_t* text) override;
  bool UserDefaultUILanguage(uint16_t* language) override;
  void Sleep(uint32_t ms) override;  // load waits are not needed in tests

 protected:
  std::mutex lock_;
};

// Installs a RecordingProcess for the life of the object.
class ScopedRecording {
 public:
  ScopedRecording();
  RecordingProcess process;

 private:
  ScopedService<kfp::Process> scope_;
};

}  // namespace kfptest

#endif
