/*
 * Reruns the current gtest test inside a copy of this very executable, placed under another name
 * and folder. The parent run creates the folder, copies itself there, starts the copy with a
 * filter for that one test and a marker in its environment, and turns the child's exit code into
 * an expectation of its own. The child finds the marker and returns at once, so the test body goes
 * on there. Afterwards the parent takes over the child's census and deletes the copy with the
 * folders it made.
 */
#include "support/host_copy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "base/text.h"
#include "support/census.h"
#include "support/child_process.h"
#include "support/seam.h"

#ifdef _WIN32
#include <windows.h>
#else
#include "platform/posix/file_util.h"
#include "platform/posix/image.h"
#endif

namespace kfptest {

namespace {

constexpr const char* kInCopy = "KFP_TEST_IN_HOST_COPY";

std::string SelfPath() {
#ifdef _WIN32
  wchar_t buf[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  return std::filesystem::path(std::wstring(buf, n)).u8string();
#else
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).string();
#endif
}

std::string NativeOf(const std::u16string& windows_path) {
#ifdef _WIN32
  return kfp::ToUtf8(windows_path);
#else
  std::string native;
  kfp::posix::MapPath(windows_path, &native);
  return native;
#endif
}

}  // namespace

bool InHostCopy(const std::u16string& folder, const char16_t* program) {
  if (!GetEnv(kInCopy).empty()) return true;
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(test->test_suite_name()) + "." + test->name();
  // The highest folder of the path that is missing now: it goes again at
  // the end, with whatever the run left in it.
  std::u16string made;
  // With folder C:\A\B\C and C:\A present, the walk passes C and B and ends with made at C:\A\B. A
  // first-level folder such as C:\A has its slash at index 2, so the walk stops there and does not
  // go on to the bare drive.
  for (std::u16string at = folder; !at.empty() && !Exists(at);) {
    made = at;
    const size_t slash = at.find_last_of(u'\\');
    if (slash == std::u16string::npos || slash < 3) break;
    at = at.substr(0, slash);
  }
  MakeDirs(folder);
  const std::string host = NativeOf(folder + u"\\" + program);
  std::error_code ec;
  std::filesystem::copy_file(SelfPath(), host, std::filesystem::copy_options::overwrite_existing,
                             ec);
  EXPECT_FALSE(ec) << host << ": " << ec.message();
  const std::string census = TempDir() + "/census";
  std::vector<std::string> env = {std::string(kInCopy) + "=1"};
  if (CensusOn()) env.push_back("KFP_SEAM_CENSUS=" + census);
#ifndef _WIN32
  env.push_back("KFP_TEST_SHARED_IMAGE=" + kfp::posix::ImageRoot());
#endif
  // Stays -1 when the copy could not be written, so the expectation of zero at the end fails as
  // well.
  int code = -1;
  if (!ec) {
    Child run(host, {"--gtest_filter=" + name}, env);
    EXPECT_TRUE(run.started()) << host;
    code = run.Wait();
  }
  CensusAdoptChild(census);
  std::filesystem::remove(host, ec);
  if (!made.empty()) RemoveTree(made);
  EXPECT_EQ(code, 0) << name << " failed in the copy at " << host;
  return false;
}

}  // namespace kfptest
