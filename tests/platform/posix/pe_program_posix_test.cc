// Windows program files in the machine image: a PE file that carries a
// Linux program after its sections runs that program (signed or not, from
// exactly the bytes in the file), under the file's own path; a PE file
// without one is refused as a foreign format.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform/platform.h"
#include "platform/posix/file_util.h"
#include "platform/posix/image.h"
#include "platform/processes.h"
#include "support/child_process.h"
#include "support/platform_scratch.h"
#include "support/seam.h"
#include "support/test_env.h"

namespace {

using kfp::u16string;

class PeProgramPosixTest : public ::testing::Test {
 protected:
  void SetUp() override { kfptest::MakeDirs(dir_); }
  void TearDown() override {
    kfptest::RemoveTree(dir_);
    kfptest::DeleteKeyTree(kfp::RegRoot::kLocalMachine,
                           u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KFP PE Test",
                           kfp::RegView::kDefault);
  }
  // Starts the file of the folder; its exit code, or the start's error.
  static uint32_t Run(const u16string& dir, const u16string& file, const u16string& parameters,
                      uint32_t* error) {
    kfp::ShellExecuteRequest r;
    r.file = file;
    r.directory = dir;
    r.parameters = parameters;
    std::unique_ptr<kfp::ChildProcess> child;
    kfp::SysError e = kfp::Sys().processes->ShellExecute(r, &child);
    *error = e.code;
    uint32_t code = 0xFFFFFFFFu;
    if (e.ok() && child && child->Wait(kfp::kWaitInfinite)) child->ExitCode(&code);
    return code;
  }
  // A file of the folder, made executable.
  void Put(const char* name, const std::string& bytes) {
    ASSERT_TRUE(kfptest::WriteBytes(dir_ + u"\\" + kfp::Widen(name), bytes));
    std::string native;
    ASSERT_TRUE(kfp::posix::MapPath(dir_ + u"\\" + kfp::Widen(name), &native).ok());
    chmod(native.c_str(), 0755);
  }
  std::string Stub() {
    const std::string out = kfptest::TempDir() + "/stub.exe";
    EXPECT_EQ(
        std::system(
            ("'" + kfptest::BuildDir() + "/bin/kfp-publish' stub-program '" + out + "'").c_str()),
        0);
    return kfptest::ReadTextFile(out);
  }
  u16string dir_ = u"C:\\ProgramData\\kfptest\\pe";
};

TEST_F(PeProgramPosixTest, LinuxProgramInsideAWindowsProgramRuns) {
  const std::string stub = Stub();
  ASSERT_GT(stub.size(), 64u);
  const std::string native = kfptest::ReadTextFile(kfptest::BuildDir() + "/bin/KfpInstall.exe");
  ASSERT_FALSE(native.empty());
  Put("setup.exe", stub + native);
  uint32_t error = 0;
  EXPECT_EQ(Run(dir_, u"setup.exe", u"app KFP+PE+Test 2.0 exit 7", &error), 7u);
  EXPECT_EQ(error, 0u);
  char16_t version[64] = {};
  std::unique_ptr<kfp::RegKey> key;
  ASSERT_TRUE(kfp::Sys()
                  .registry
                  ->OpenKey(kfp::RegRoot::kLocalMachine,
                            u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KFP PE Test",
                            kfp::RegView::kDefault, false, &key)
                  .ok());
  uint32_t type = 0;
  std::vector<uint8_t> data;
  ASSERT_TRUE(key->QueryValue(u"DisplayVersion", &type, &data).ok());
  std::memcpy(version, data.data(), std::min(data.size(), sizeof version - 2));
  EXPECT_EQ(u16string(version), u"2.0");
  // It knew the file's own path: its journal lies beside it.
  EXPECT_NE(kfptest::ReadBytes(dir_ + u"\\KfpInstall.log").find("KFP PE Test"), std::string::npos);
}

TEST_F(PeProgramPosixTest, WindowsProgramWithoutOneIsAForeignFormat) {
  for (const std::string& bytes : {Stub(), std::string("MZ"),
                                   Stub() + "\x7f"
                                            "EL"}) {
    Put("tool.exe", bytes);
    uint32_t error = 0;
    Run(dir_, u"tool.exe", u"", &error);
    EXPECT_EQ(error, 193u);  // ERROR_BAD_EXE_FORMAT
  }
}

}  // namespace
