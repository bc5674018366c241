// Posix-only file behaviour: links, mode bits and ownership.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "base/text.h"
#include "platform/platform.h"
#include "platform/posix/security_records.h"
#include "support/posix/scoped_image.h"

namespace {

using namespace kfp;

// Prepares files, links and mode bits with native calls and examines them through the FileSystem
// and security interfaces, or makes a change there and examines the native result. The fixture
// gives each test its own ScopedImage. The same entry has two spellings: image_ takes "C/link"
// relative to the image, while fs() takes "C:\link".
class FilesPosixTest : public ::testing::Test {
 protected:
  FileSystem* fs() { return Sys().files; }
  kfptest::ScopedImage image_;
};

TEST_F(FilesPosixTest, FolderLinkReportsItselfAndRemovingItKeepsTheTarget) {
  image_.Write("C/target/keep.txt", "keep");
  ASSERT_EQ(symlink(image_.Path("C/target").c_str(), image_.Path("C/link").c_str()), 0);
  uint32_t a = 0;
  ASSERT_TRUE(fs()->GetAttributes(u"C:\\link", &a));
  // A link to a folder must carry both flags at once, so the mask is compared as a whole instead
  // of being tested for nonzero.
  EXPECT_EQ(a & (kAttrDirectory | kAttrReparsePoint), kAttrDirectory | kAttrReparsePoint);

  std::vector<DirEntry> entries;
  ASSERT_TRUE(fs()->ListDirectory(u"C:\\", &entries).ok());
  bool listed = false;
  // The flag stays false both when the name is absent and when it is listed without the reparse
  // point attribute.
  for (const auto& e : entries)
    if (e.name == u"link") listed = (e.attributes & kAttrReparsePoint) != 0;
  EXPECT_TRUE(listed);

  EXPECT_EQ(fs()->DeleteFile(u"C:\\link\\keep.txt").code, kErrSuccess);  // through the link
  // The delete above removed the real file, so it is written again. Otherwise the last check could
  // not show that removing the link leaves the target's contents alone.
  image_.Write("C/target/keep.txt", "keep");
  ASSERT_TRUE(fs()->RemoveDirectory(u"C:\\link").ok());
  EXPECT_FALSE(fs()->GetAttributes(u"C:\\link", &a));
  EXPECT_EQ(image_.Read("C/target/keep.txt"), "keep");
}

TEST_F(FilesPosixTest, FileLinkIsDeletedNotItsTarget) {
  image_.Write("C/real.txt", "real");
  // The target is made read-only so that an attribute lookup which followed the link would be
  // noticed below.
  ASSERT_EQ(chmod(image_.Path("C/real.txt").c_str(), 0444), 0);
  ASSERT_EQ(symlink(image_.Path("C/real.txt").c_str(), image_.Path("C/alias.txt").c_str()), 0);
  uint32_t a = 0;
  ASSERT_TRUE(fs()->GetAttributes(u"C:\\alias.txt", &a));
  EXPECT_TRUE(a & kAttrReparsePoint);
  EXPECT_FALSE(a & kAttrReadOnly);  // the target's attribute does not show through
  EXPECT_FALSE(a & kAttrDirectory);
  // The refused call must leave the link in place, since the next step deletes it.
  EXPECT_EQ(fs()->RemoveDirectory(u"C:\\alias.txt").code, 267u);  // not a folder
  ASSERT_TRUE(fs()->DeleteFile(u"C:\\alias.txt").ok());
  EXPECT_EQ(image_.Read("C/real.txt"), "real");
}

TEST_F(FilesPosixTest, DanglingLinkStillExistsAndCanBeDeleted) {
  ASSERT_TRUE(fs()->CreateDirectory(u"C:\\dir").ok());
  // C/nowhere is never created, so a lookup that follows the link would fail. The link itself has
  // to be examined.
  ASSERT_EQ(symlink(image_.Path("C/nowhere").c_str(), image_.Path("C/dir/dangling").c_str()), 0);
  uint32_t a = 0;
  ASSERT_TRUE(fs()->GetAttributes(u"C:\\dir\\dangling", &a));
  EXPECT_TRUE(a & kAttrReparsePoint);
  EXPECT_TRUE(fs()->DeleteFile(u"C:\\dir\\dangling").ok());
}

TEST_F(FilesPosixTest, ReadOnlyIsTheOwnerWriteBit) {
  image_.Write("C/f.txt", "x");
  struct stat st;
  ASSERT_TRUE(fs()->SetAttributes(u"C:\\f.txt", kAttrReadOnly).ok());
  ASSERT_EQ(stat(image_.Path("C/f.txt").c_str(), &st), 0);
  // Setting the attribute must clear all three write bits, while clearing it is only required to
  // give back the owner's.
  EXPECT_EQ(st.st_mode & 0222, 0u);
  ASSERT_TRUE(fs()->SetAttributes(u"C:\\f.txt", kAttrNormal).ok());
  ASSERT_EQ(stat(image_.Path("C/f.txt").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_IWUSR, 0u);
}

// Windows refuses these; Wine running as root does not, so they are checked
// here only.
TEST_F(FilesPosixTest, ReadOnlyFileRefusesWritersEvenForRoot) {
  image_.Write("C/ro.txt", "x");
  ASSERT_TRUE(fs()->SetAttributes(u"C:\\ro.txt", kAttrReadOnly).ok());
  // The file exists, so even the dispositions that may create one run into the read-only
  // attribute. kCreateAlways would also empty the file, which the content check at the end would
  // show.
  for (FileDisposition d : {FileDisposition::kOpenExisting, FileDisposition::kOpenAlways,
                            FileDisposition::kCreateAlways}) {
    std::unique_ptr<File> f;
    EXPECT_EQ(fs()->OpenFile(u"C:\\ro.txt", FileAccess::kWrite, d, 0, &f).code, kErrAccessDenied);
  }
  // A missing source is reported before the read-only target is considered.
  EXPECT_EQ(fs()->MoveFile(u"C:\\nothing", u"C:\\ro.txt", true).code, kErrFileNotFound);
  image_.Write("C/other.txt", "y");
  // The replace flag is true here, yet it does not override the target's read-only attribute.
  EXPECT_EQ(fs()->MoveFile(u"C:\\other.txt", u"C:\\ro.txt", true).code, kErrAccessDenied);
  EXPECT_EQ(image_.Read("C/ro.txt"), "x");
}

TEST_F(FilesPosixTest, MoveCanChangeTheCaseOfAName) {
  image_.Write("C/b.txt", "B");
  // Replacing is not allowed in this call, and names match without regard to case, so a lookup of
  // B.TXT finds the source itself. That must not count as an existing target.
  ASSERT_TRUE(fs()->MoveFile(u"C:\\b.txt", u"C:\\B.TXT", false).ok());
  std::vector<DirEntry> entries;
  ASSERT_TRUE(fs()->ListDirectory(u"C:\\", &entries).ok());
  bool renamed = false;
  for (const auto& e : entries) {
    EXPECT_NE(e.name, u"b.txt");
    renamed |= e.name == u"B.TXT";
  }
  EXPECT_TRUE(renamed);
}

TEST_F(FilesPosixTest, OpeningAFolderAsAFileIsAccessDenied) {
  ASSERT_TRUE(fs()->CreateDirectory(u"C:\\dir").ok());
  std::unique_ptr<File> f;
  // The native open for reading succeeds on a folder, so the backend has to refuse this case by
  // itself.
  EXPECT_EQ(
      fs()->OpenFile(u"C:\\dir", FileAccess::kRead, FileDisposition::kOpenExisting, 0, &f).code,
      kErrAccessDenied);
  EXPECT_EQ(fs()->DeleteFile(u"C:\\dir").code, kErrAccessDenied);
}

TEST_F(FilesPosixTest, ErrorsKeepTheErrno) {
  SysError e = fs()->DeleteFile(u"C:\\missing.txt");
  EXPECT_EQ(e.code, kErrFileNotFound);
  EXPECT_EQ(e.native, ENOENT);
  e = fs()->DeleteFile(u"C:\\no\\missing.txt");
  EXPECT_EQ(e.code, kErrPathNotFound);
}

TEST_F(FilesPosixTest, SecurityGivesTheOwnerFullAccess) {
  image_.Write("C/locked.txt", "x");
  ASSERT_EQ(chmod(image_.Path("C/locked.txt").c_str(), 0), 0);
  EXPECT_TRUE(Sys().security->TakeOwnership(u"C:\\locked.txt"));
  // The empty account name ends up as the current user, as the record read below shows.
  EXPECT_TRUE(Sys().security->SetPermission(u"C:\\locked.txt", u"", 0x10000000));
  // Owner and list are the image's records; the file's own mode bits (its
  // read-only attribute) are not the access list and stay as they were.
  kfp::posix::SecurityRecord record;
  ASSERT_TRUE(kfp::posix::ReadSecurityRecord(image_.Path("C/locked.txt"), &record));
  // Exactly one entry is expected: a UTF-8 account name paired with the access mask as it was
  // passed.
  ASSERT_EQ(record.allow.size(), 1u);
  EXPECT_EQ(FromUtf8(record.allow[0].first), Sys().security->CurrentUserName());
  EXPECT_EQ(record.allow[0].second, 0x10000000u);
  struct stat st;
  ASSERT_EQ(stat(image_.Path("C/locked.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & S_IRWXU, 0u);
  EXPECT_FALSE(Sys().security->TakeOwnership(u"C:\\missing"));
  EXPECT_FALSE(Sys().security->SetPermission(u"C:\\missing", u"", 0));
  // The expected name comes from the effective user id, so the test does not depend on which
  // account runs it.
  struct passwd* pw = getpwuid(geteuid());
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(Sys().security->CurrentUserName(), FromUtf8(pw->pw_name));
}

}  // namespace
