// The flash tool run end to end with the companion RomWrite.exe, copied
// into a tool folder that the App Paths entry names: its command line, its
// working folder, and the result it reports through the registry. Also the
// UpdateBIOS_UEFI export of the built library without a staged update.
#include <gtest/gtest.h>

#include <string>

#include "base/text.h"
#include "install/bios.h"
#include "install/install_fixture.h"
#include "kfpcore.h"
#include "support/library.h"
#include "support/test_env.h"

namespace {

using kfptest::InstallTest;
using std::u16string;

class BiosToolTest : public InstallTest {
 protected:
  void SetUp() override {
    InstallTest::SetUp();
    Forget(kfp::kBiosFlashKey);
    Forget(kfp::kRomWriteAppPathsKey);
    InstallRomWrite(tool_);
    ASSERT_TRUE(kfptest::WriteBytes(work_ / u"KB15112.bin", "image"));
    item_.Type = KFP_TYPE_BIOS;
    kfp::CopyCut(item_.wszInstall, 256, u"KB15112.bin");
    kfp::CopyCut(item_.wszVersion, 100, u"112");
  }
  void TearDown() override {
    kfptest::DeleteKeyTree(kfp::RegRoot::kLocalMachine,
                           kfp::kUninstallRoot + u16string(u"\\RomWriteTool"),
                           kfp::RegView::kDefault);
    InstallTest::TearDown();
  }
  void Script(const std::string& result) {
    ASSERT_TRUE(kfptest::WriteBytes(tool_ / u"RomWrite.result", result + "\r\n"));
  }
  std::string Log() { return kfptest::ReadBytes(tool_ / u"RomWrite.log"); }

  kfptest::ScratchFolder tool_, work_;
  kfp::UPDATE_ITEM item_;
};

TEST_F(BiosToolTest, ScriptedResultsReachTheLibrary) {
  struct Case {
    const char* script;  // null: no result file (the tool's default)
    int result;
    bool traced;
  } cases[] = {
      {nullptr, 1, true}, {"0", 0, true},     {"sz:530", 0, false},
      {"0x212", 1, true}, {"none", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script != nullptr ? c.script : "(default)");
    if (c.script != nullptr) Script(c.script);
    process_.narrow_lines.clear();
    EXPECT_EQ(kfp::FlashBIOSImage(item_, work_.path().c_str()), c.result);
    EXPECT_TRUE(Has("Finished BIOS update\n"));
    bool traced = false;
    for (const auto& l : process_.narrow_lines)
      traced = traced || l.find("RomWrite error code") != std::string::npos;
    EXPECT_EQ(traced, c.traced);
  }
}

TEST_F(BiosToolTest, StartedInItsFolderWithTheImagePath) {
  // A package folder with blanks, as under the data folder.
  const u16string folder = work_ / u"KELO Fleet Patch";
  kfptest::MakeDirs(folder);
  ASSERT_TRUE(kfptest::WriteBytes(folder + u"\\KB15112.bin", "image"));
  EXPECT_EQ(kfp::FlashBIOSImage(item_, folder.c_str()), 1);
  std::string log = Log();
  const std::string tool_leaf = kfp::ToUtf8(tool_.path().substr(tool_.path().rfind(u'\\') + 1));
  size_t cwd = log.find("cwd=");
  ASSERT_NE(cwd, std::string::npos) << log;
  std::string cwd_line = log.substr(cwd, log.find('\n', cwd) - cwd);
  EXPECT_EQ(cwd_line.substr(cwd_line.size() - tool_leaf.size()), tool_leaf) << log;
  // Unknown tool version: the short form, unquoted, then the switches.
  EXPECT_NE(log.find(" /nowmsg /norb\n"), std::string::npos) << log;
  EXPECT_EQ(log.find('"'), std::string::npos) << log;
  // The image is one argument, and it names the image.
  const size_t first = log.find("arg=");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.substr(log.find('\n', first) + 1), "arg=/nowmsg\narg=/norb\n") << log;
  const std::string short_image = log.substr(first + 4, log.find('\n', first) - first - 4);
  EXPECT_EQ(kfptest::ReadBytes(kfp::FromUtf8(short_image)), "image") << log;

  // 3.0.1 and later take the quoted full path as one argument.
  auto entry = Key(kfp::kUninstallRoot + u16string(u"\\RomWriteTool"));
  SetSz(entry.get(), u"DisplayName", u"RomWrite");
  SetSz(entry.get(), u"DisplayVersion", u"3.0.1");
  item_.Downgradable = 1;
  kfptest::RemoveTree(tool_ / u"RomWrite.log");
  EXPECT_EQ(kfp::FlashBIOSImage(item_, folder.c_str()), 1);
  log = Log();
  const std::string image = kfp::ToUtf8(folder + u"\\KB15112.bin");
  EXPECT_NE(log.find("arg=" + image + "\narg=/nowmsg\narg=/norb\narg=/nodate\n"), std::string::npos)
      << log;
#ifdef _WIN32
  EXPECT_NE(log.find("cmdline=\"" + image + "\" /nowmsg /norb /nodate\n"), std::string::npos)
      << log;
#endif
}

TEST_F(BiosToolTest, ExportWithoutAStagedUpdateStartsNoTool) {
  kfptest::KfpLibrary& lib = kfptest::KfpLibrary::Shipped();
  ASSERT_TRUE(lib.loaded()) << lib.why();
  EXPECT_EQ(KFP_CALL(lib, UpdateBIOS_UEFI)(), 0);
  EXPECT_EQ(KFP_CALL(lib, UpdateBIOS_UEFI)(), 0);
  EXPECT_FALSE(kfptest::Exists(tool_ / u"RomWrite.log"));
}

}  // namespace
