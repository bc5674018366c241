// A link planted in the download folder must not lead the (elevated)
// removal into the folder it points to.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/posix/file_util.h"
#include "platform/posix/image.h"
#include "state/module.h"
#include "support/seam.h"
#include "tasks/cleanup.h"

namespace {

namespace fs = std::filesystem;

TEST(CleanupLinks, LinksAreRemovedNotFollowed) {
  fs::path image = kfp::posix::ImageRoot();
  fs::path outside = image / "C" / "Users" / "victim";
  fs::create_directories(outside / "sub");
  std::ofstream(outside / "precious.txt") << "keep";
  std::ofstream(outside / "sub" / "deep.txt") << "keep";

  std::u16string temp = kfp::DataFile(u"Temp");
  kfptest::MakeDirs(temp + u"\\7");
  fs::path native_temp = image / "C" / "ProgramData" / "KELO" / "KELO Fleet Patch" / "Temp";
  fs::create_directory_symlink(outside, native_temp / "7" / "dirlink");
  fs::create_symlink(outside / "precious.txt", native_temp / "7" / "filelink");
  // The download folder itself replaced by a link.
  fs::create_directory_symlink(outside, native_temp / "8");

  kfp::RemoveTempFolder(8);
  EXPECT_FALSE(fs::exists(fs::symlink_status(native_temp / "8")));
  kfp::RemoveTempFolder(-1);
  EXPECT_FALSE(fs::exists(fs::symlink_status(native_temp)));
  EXPECT_TRUE(fs::exists(outside / "precious.txt"));
  EXPECT_TRUE(fs::exists(outside / "sub" / "deep.txt"));
  fs::remove_all(outside);
}

}  // namespace
