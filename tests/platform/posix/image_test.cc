// The machine image: how Windows paths map into it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/text.h"
#include "platform/platform.h"
#include "platform/posix/image.h"
#include "support/posix/scoped_image.h"
#include "support/test_env.h"

namespace {

using namespace kfp;
using kfp::posix::MapPath;

// Checks path translation both ways: MapPath turns a Windows path into a native one, inside the
// image for ordinary drives and in the real file system for Z:, and NativeToWindows goes back.
// Where a ScopedImage is used, it supplies the root from which expected paths are built, as that
// root is not a fixed string. This helper turns a native path into the Windows spelling expected
// for it.
u16string Backslashes(const std::string& s) {
  u16string w = FromUtf8(s);
  for (auto& ch : w)
    if (ch == u'/') ch = u'\\';
  return w;
}

// One row of the mapping table. A null native marks a path that must be refused, and then only the
// code is checked.
struct MapCase {
  const char16_t* windows;
  uint32_t code;
  const char* native;  // relative to the image; a leading '/' means absolute
};

TEST(ImageTest, WindowsPathsMapIntoTheImage) {
  kfptest::ScopedImage image;
  // The rows also cover normalising. "C:\a\.\b\\c\" loses the dot, the empty component and the
  // last backslash, giving C/a/b/c. In "C:\a\..\..\outside" the first ".." returns to the drive's
  // root and the second would leave it, so the path is refused.
  const MapCase cases[] = {
      {u"C:\\a\\b", kErrSuccess, "C/a/b"},
      {u"c:/a/b", kErrSuccess, "C/a/b"},
      {u"\\\\?\\C:\\a", kErrSuccess, "C/a"},
      {u"C:\\", kErrSuccess, "C"},
      {u"d:\\x", kErrSuccess, "D/x"},
      {u"C:\\a\\.\\b\\\\c\\", kErrSuccess, "C/a/b/c"},
      {u"C:\\a\\..\\b", kErrSuccess, "C/b"},
      {u"C:\\name. ", kErrSuccess, "C/name"},
      {u"C:\\caf\u00e9", kErrSuccess, "C/caf\xC3\xA9"},
      {u"Z:\\tmp\\x", kErrSuccess, "/tmp/x"},
      {u"Z:\\", kErrSuccess, "/"},
      {u"C:\\..\\outside", kErrAccessDenied, nullptr},
      {u"C:\\a\\..\\..\\outside", kErrAccessDenied, nullptr},
      {u"Z:\\..", kErrAccessDenied, nullptr},
      {u"relative\\path", kErrPathNotFound, nullptr},
      {u"\\\\server\\share", kErrPathNotFound, nullptr},
      {u"C:\\bad|name", 123, nullptr},
      {u"C:\\wild*", 123, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.windows));
    std::string native;
    SysError e = MapPath(c.windows, &native);
    EXPECT_EQ(e.code, c.code);
    if (c.native != nullptr) {
      std::string expected = c.native[0] == '/' ? c.native : image.Path(c.native);
      EXPECT_EQ(native, expected);
    }
  }
}

TEST(ImageTest, ExistingComponentsMatchWithoutRegardToCase) {
  kfptest::ScopedImage image;
  image.Write("C/Program Files/\xC3\x89t\xC3\xA9/File.TXT", "x");  // Été/File.TXT
  std::string native;
  // The accented letters differ in case too, so matching has to fold more than ASCII.
  ASSERT_TRUE(MapPath(u"C:\\PROGRAM FILES\\\u00e9T\u00c9\\file.txt", &native).ok());
  EXPECT_EQ(native, image.Path("C/Program Files/\xC3\x89t\xC3\xA9/File.TXT"));
  // New components keep the spelling they were given.
  ASSERT_TRUE(MapPath(u"C:\\program files\\NewDir\\Sub", &native).ok());
  EXPECT_EQ(native, image.Path("C/Program Files/NewDir/Sub"));
}

TEST(ImageTest, NativePathsMapBack) {
  kfptest::ScopedImage image;
  EXPECT_EQ(posix::NativeToWindows(image.Path("C/x/y.txt")), u"C:\\x\\y.txt");
  // A drive's own folder maps to its root, which needs the trailing backslash.
  EXPECT_EQ(posix::NativeToWindows(image.Path("D")), u"D:\\");
  EXPECT_EQ(posix::NativeToWindows("/usr/lib/x.so"), u"Z:\\usr\\lib\\x.so");
  // Image folders that are no drive are reached through Z: like any other.
  EXPECT_EQ(posix::NativeToWindows(image.Path("registry/HKLM")),
            Backslashes("Z:" + image.root() + "/registry/HKLM"));
}

TEST(ImageTest, DriveZReachesTheRealFileSystem) {
  std::string src = kfptest::SourceDir();
  // CMakeLists.txt of the source tree serves as a file that exists outside the image.
  u16string win = Backslashes("Z:" + src + "/CMakeLists.txt");
  uint32_t attributes = 0;
  ASSERT_TRUE(Sys().files->GetAttributes(win, &attributes)) << ToUtf8(win);
  EXPECT_FALSE(attributes & kAttrDirectory);
}

TEST(ImageTest, SetImageRootCreatesTheFolderAndTheSkeleton) {
  kfptest::ScopedImage image;
  std::string root = image.Path("nested/image");
  // Neither "nested" nor "image" exists yet, so parents must be created as well. The trailing
  // slash has to be gone when ImageRoot is read back.
  posix::SetImageRoot(root + "/");
  EXPECT_EQ(posix::ImageRoot(), root);
  struct stat st;
  EXPECT_EQ(stat(root.c_str(), &st), 0);
  uint32_t a = 0;  // with the folders every Windows machine has
  EXPECT_TRUE(Sys().files->GetAttributes(u"C:\\ProgramData", &a));
  EXPECT_TRUE(Sys().files->GetAttributes(u"C:\\Windows\\System32", &a));
  // The root outlives this test's calls, so it is set back to the scoped image before that goes
  // out of scope.
  posix::SetImageRoot(image.root());
}

}  // namespace
