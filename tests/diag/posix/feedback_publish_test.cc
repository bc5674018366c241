// A feedback file the library writes is decoded by the maker's publishing
// tool to the plain report.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/text.h"
#include "diag/feedback.h"
#include "platform/posix/file_util.h"
#include "platform/posix/image.h"
#include "state/module.h"
#include "support/index_fixtures.h"
#include "support/platform_scratch.h"
#include "support/seam.h"
#include "support/test_env.h"

namespace {

// Maps a library path to the host's own form for the shell command below. The check is an EXPECT
// because an ASSERT returns without a value and so cannot stand in a function that returns a
// string.
std::string Native(const std::u16string& path) {
  std::string n;
  EXPECT_TRUE(kfp::posix::MapPath(path, &n).ok());
  return n;
}

TEST(FeedbackPublish, ToolDecodesTheLibrarysFile) {
  ASSERT_FALSE(kfptest::IndexFixtures().empty()) << kfptest::IndexFixturesWhy();
  kfptest::ResetModuleState();
  kfptest::UseFixtureSettings();
  kfptest::MakeDirs(kfp::kDataFolder);
  kfp::g_bUseType1 = 1;
  std::u16string model = u"KF/" + kfptest::UniqueName("pub");
  int saved = kfp::SaveFeedbackFile(u"C:\\dl\\drv.zip", model.c_str(), u"Drv-2.1-Fail");
  // Cleared before the assertion, because a failed ASSERT leaves the test at once and the flag
  // would stay set for later tests.
  kfp::g_bUseType1 = 0;
  ASSERT_EQ(saved, 1);

  // The file name has '_' where the model has '/': KF/pub1 is saved as KF_pub1-Drv-2.1-Fail.fbk.
  std::u16string fbk =
      std::u16string(kfp::kDataFolder) + u"KF_" + model.substr(3) + u"-Drv-2.1-Fail.fbk";
  kfptest::ScratchFolder dir;
  std::string out = Native(dir / u"decoded.txt");
  std::string cmd = "'" + kfptest::BuildDir() + "/bin/kfp-publish' feedback '" +
                    Native(kfptest::IndexFixture("maker")) + "' '" + Native(fbk) + "' '" + out +
                    "' >/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::string text;
  ASSERT_TRUE(kfp::posix::ReadWholeFile(out, &text));
  kfp::Sys().files->DeleteFile(fbk);

  // With fewer than two bytes, the size minus 2 below would wrap round to a huge length.
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ(text.substr(0, 2), "\xFF\xFE");
  std::u16string lines(reinterpret_cast<const char16_t*>(text.data() + 2), (text.size() - 2) / 2);
  EXPECT_EQ(lines, u"<product name=\"" + model +
                       u"\">\r\n<zip-path> C:\\dl\\drv.zip </zip-path>\r\n"
                       u"</product>\r\n");
}

}  // namespace
