// Batch files of packages go to the machine image's command interpreter,
// which records what they install in the image.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform/platform.h"
#include "platform/posix/file_util.h"
#include "platform/posix/image.h"
#include "platform/processes.h"
#include "support/seam.h"
#include "support/test_env.h"

namespace {

using kfp::u16string;

// Runs batch files through the platform's ShellExecute and checks the exit codes, registry values
// and files that result. SetUp puts the built cmd.exe where MapPath places System32 and makes the
// working folder. Each test writes its script there and passes the bare file name to Run, which
// waits for the child. The fixture has no scoped image, so TearDown has to remove the interpreter,
// both folders and the registry key itself.
class BatchPosixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kfp::posix::MapPath(u"C:\\Windows\\System32\\cmd.exe", &cmd_).ok());
    std::filesystem::create_directories(std::filesystem::path(cmd_).parent_path());
    // A copy left by a run that ended before TearDown would otherwise make copy_file throw.
    std::filesystem::copy_file(kfptest::BuildDir() + "/bin/cmd.exe", cmd_,
                               std::filesystem::copy_options::overwrite_existing);
    kfptest::MakeDirs(dir_);
  }
  void TearDown() override {
    std::filesystem::remove(cmd_);
    kfptest::RemoveTree(dir_);
    kfptest::RemoveTree(u"C:\\Program Files\\KfpTest");
    std::unique_ptr<kfp::RegKey> key;
    if (kfp::Sys()
            .registry
            ->OpenKey(kfp::RegRoot::kLocalMachine, u"SOFTWARE", kfp::RegView::k32, true, &key)
            .ok()) {
      // The result is ignored, because only one test creates this key.
      key->DeleteSubKey(u"KfpTestBatch");
    }
  }
  // Runs the file as the update run does; its exit code, or -1.
  int Run(const u16string& file) {
    kfp::ShellExecuteRequest r;
    r.file = file;
    r.directory = dir_;
    std::unique_ptr<kfp::ChildProcess> child;
    if (!kfp::Sys().processes->ShellExecute(r, &child).ok() || !child) return -1;
    uint32_t code = 0;
    if (!child->Wait(kfp::kWaitInfinite) || !child->ExitCode(&code)) return -1;
    return static_cast<int>(code);
  }
  std::string cmd_;
  u16string dir_ = u"C:\\ProgramData\\kfptest\\batch";
};

TEST_F(BatchPosixTest, RegAddAndXcopyLandInTheImage) {
  kfptest::WriteBytes(dir_ + u"\\tool.exe", "MZ");
  // tool.exe is named without a folder, so xcopy finds it only if the child starts in dir_. The
  // backslash at the end of the target tells xcopy that KfpTest is a folder.
  kfptest::WriteBytes(dir_ + u"\\setup.cmd",
                      "@echo off\r\nrem records its version\r\n"
                      "reg add \"HKLM\\SOFTWARE\\KfpTestBatch\" /v DisplayVersion /d 1.5.0.0 /f "
                      ">nul\r\nxcopy /y /q tool.exe \"%ProgramFiles%\\KfpTest\\\"\r\n");
  EXPECT_EQ(Run(u"setup.cmd"), 0);
  std::unique_ptr<kfp::RegKey> key;
  ASSERT_TRUE(kfp::Sys()
                  .registry
                  ->OpenKey(kfp::RegRoot::kLocalMachine, u"SOFTWARE\\KfpTestBatch",
                            kfp::RegView::k32, false, &key)
                  .ok());
  uint32_t type = 0;
  std::vector<uint8_t> data;
  ASSERT_TRUE(key->QueryValue(u"DisplayVersion", &type, &data).ok());
  EXPECT_EQ(type, kfp::kRegSz);
  // The string is read up to its first null, so the stored data has to include the terminator.
  EXPECT_EQ(u16string(reinterpret_cast<const char16_t*>(data.data())), u"1.5.0.0");
  EXPECT_TRUE(kfptest::Exists(u"C:\\Program Files\\KfpTest\\tool.exe"));
}

TEST_F(BatchPosixTest, AnUnknownCommandFailsTheFileAsCmdDoes) {
  kfptest::WriteBytes(dir_ + u"\\driver.cmd", "@echo off\r\npnputil /add-driver x.inf\r\n");
  // The file was written as driver.cmd, so this also needs a lookup that ignores case.
  EXPECT_EQ(Run(u"DRIVER.CMD"), 1);
}

TEST_F(BatchPosixTest, WithoutTheInterpreterNothingStarts) {
  kfptest::WriteBytes(dir_ + u"\\setup.bat", "@echo off\r\n");
  // TearDown removes the same path again, which is harmless: remove returns false for a missing
  // file.
  std::filesystem::remove(cmd_);
  EXPECT_EQ(Run(u"setup.bat"), -1);
}

}  // namespace
