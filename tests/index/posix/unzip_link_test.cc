// Links inside the destination: an entry that would be written through one
// is refused. (Links are made here with symlink(2); the refusal itself is
// core code, the same on Windows with junctions.)
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "index/unzip.h"
#include "platform/posix/file_util.h"
#include "platform/posix/image.h"
#include "support/index_fixtures.h"
#include "support/platform_scratch.h"
#include "support/seam.h"

namespace {

TEST(UnzipLinks, EntryThroughALinkIsRefused) {
  ASSERT_FALSE(kfptest::IndexFixtures().empty()) << kfptest::IndexFixturesWhy();
  kfptest::ScratchFolder dir;
  std::u16string dest = dir / u"out", outside = dir / u"outside";
  kfptest::MakeDirs(dest);
  kfptest::MakeDirs(outside);
  std::string native_dest, native_outside;
  ASSERT_TRUE(kfp::posix::MapPath(dest, &native_dest).ok());
  ASSERT_TRUE(kfp::posix::MapPath(outside, &native_outside).ok());
  ASSERT_EQ(symlink(native_outside.c_str(), (native_dest + "/link").c_str()), 0);
  EXPECT_EQ(kfp::UnZipFolder(kfptest::IndexFixture("link.zip").c_str(), dest.c_str()), 0u);
  EXPECT_FALSE(kfptest::Exists(outside + u"\\inner.txt"));

  // A file entry whose target is itself a link.
  std::u16string dest2 = dir / u"out2";
  kfptest::MakeDirs(dest2);
  std::string native_dest2;
  ASSERT_TRUE(kfp::posix::MapPath(dest2, &native_dest2).ok());
  ASSERT_EQ(symlink((native_outside + "/a.txt").c_str(), (native_dest2 + "/a.txt").c_str()), 0);
  EXPECT_EQ(kfp::UnZipFolder(kfptest::IndexFixture("three.zip").c_str(), dest2.c_str()), 0u);
  EXPECT_FALSE(kfptest::Exists(outside + u"\\a.txt"));
}

}  // namespace
