// What Windows does with read-only files, whatever the account: Wine running
// as root would write over them, the backend refuses as Windows does.
#include <gtest/gtest.h>

#include <memory>

#include "platform/platform.h"
#include "support/platform_scratch.h"
#include "support/seam.h"

namespace {

using namespace kfp;
using kfptest::ReadBytes;
using kfptest::WriteBytes;

TEST(ReadOnlyFilesTest, NothingWritesOverThem) {
  kfptest::ScratchFolder dir;
  u16string ro = dir / u"ro.txt", src = dir / u"src.txt";
  ASSERT_TRUE(WriteBytes(ro, "old"));
  ASSERT_TRUE(WriteBytes(src, "new"));
  ASSERT_TRUE(Sys().files->SetAttributes(ro, kAttrReadOnly).ok());

  FileSystem* fs = Sys().files;
  struct Case {
    FileAccess access;
    FileDisposition disposition;
  } opens[] = {
      {FileAccess::kWrite, FileDisposition::kOpenExisting},
      {FileAccess::kWrite, FileDisposition::kCreateAlways},
      {FileAccess::kReadWrite, FileDisposition::kOpenAlways},
      {FileAccess::kAppend, FileDisposition::kOpenAlways},
  };
  for (const auto& c : opens) {
    std::unique_ptr<File> f;
    EXPECT_EQ(fs->OpenFile(ro, c.access, c.disposition, kShareRead, &f).code, kErrAccessDenied)
        << static_cast<int>(c.access) << "/" << static_cast<int>(c.disposition);
    EXPECT_FALSE(f);
  }
  EXPECT_EQ(fs->CopyFile(src, ro, false).code, kErrAccessDenied);
  EXPECT_EQ(fs->MoveFile(src, ro, true).code, kErrAccessDenied);
  EXPECT_EQ(ReadBytes(ro), "old");
  EXPECT_EQ(ReadBytes(src), "new");

  // Renaming the read-only file itself is allowed, case change included.
  ASSERT_TRUE(fs->MoveFile(ro, dir / u"RO.TXT", false).ok());
  ASSERT_TRUE(fs->SetAttributes(dir / u"RO.TXT", kAttrNormal).ok());
}

}  // namespace
