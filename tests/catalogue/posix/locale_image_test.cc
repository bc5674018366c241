// The posix locale service reads the machine image.
#include <gtest/gtest.h>

#include <string>

#include "catalogue/environment.h"
#include "platform/locale.h"
#include "platform/posix/file_util.h"
#include "platform/posix/image.h"

namespace {

// Drives the locale service through two image files, writing or removing each and asking the same
// locale object again, so every answer has to reflect the file as it is now.
void Put(const char* relative, const char* text) {
  std::string path = kfp::posix::ImagePath(relative);
  kfp::posix::MakeDirs(kfp::posix::ParentOf(path));
  if (text == nullptr) {
    std::remove(path.c_str());
  } else {
    ASSERT_TRUE(kfp::posix::WriteFileAtomic(path, text).ok());
  }
}

TEST(PosixLocale, ImageFilesOrUnitedStates) {
  Put("system/lcid", nullptr);
  Put("system/geoid", nullptr);
  kfp::Locale* locale = kfp::DefaultLocale();
  EXPECT_EQ(locale->SystemDefaultLcid(), 0x409u);
  EXPECT_EQ(locale->UserGeoNation(), 244u);
  // The LCID is given in hex with a line end and the nation in decimal without one; both forms
  // must parse.
  Put("system/lcid", "0x411\n");
  Put("system/geoid", "122");
  EXPECT_EQ(locale->SystemDefaultLcid(), 0x411u);
  EXPECT_EQ(locale->UserGeoNation(), 122u);
  kfp::DefaultCatalogueEnvironment env;
  EXPECT_EQ(env.SystemLocale(), 0x411u);
  EXPECT_EQ(env.UserNation(), 122u);
  // Unparsable text counts like a missing file and gives 0x409.
  Put("system/lcid", "garbage");
  EXPECT_EQ(locale->SystemDefaultLcid(), 0x409u);
  Put("system/lcid", nullptr);
  Put("system/geoid", nullptr);
}

}  // namespace
