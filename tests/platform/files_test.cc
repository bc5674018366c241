// File and folder services: the same results on every backend.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/platform.h"
#include "support/platform_scratch.h"
#include "support/seam.h"

namespace {

using namespace kfp;
using kfptest::ReadBytes;
using kfptest::WriteBytes;

// Each test gets a scratch folder of its own, so tests can reuse short names such as a.txt without
// meeting each other's files.
class FilesTest : public ::testing::Test {
 protected:
  FileSystem* fs() { return Sys().files; }
  // Sharing for both read and write lets a test hold two handles on one path, as the append test
  // does.
  SysError Open(const u16string& path, FileAccess access, FileDisposition disposition,
                std::unique_ptr<File>* file) {
    return fs()->OpenFile(path, access, disposition, kShareRead | kShareWrite, file);
  }
  kfptest::ScratchFolder dir_;
};

struct DispositionCase {
  const char* name;
  FileDisposition disposition;
  bool exists_before;
  uint32_t expected;    // error code of the open
  const char* content;  // file content afterwards (after writing "new")
};

// The old text is longer than the new one, so the two kinds of success differ: writing "new" over
// a kept "old-content" gives "new-content", while an emptied file holds just "new".
TEST_F(FilesTest, DispositionsFollowCreateFile) {
  const DispositionCase cases[] = {
      {"create-new on missing", FileDisposition::kCreateNew, false, kErrSuccess, "new"},
      {"create-new on existing", FileDisposition::kCreateNew, true, kErrFileExists, "old-content"},
      {"create-always empties", FileDisposition::kCreateAlways, true, kErrSuccess, "new"},
      {"create-always on missing", FileDisposition::kCreateAlways, false, kErrSuccess, "new"},
      {"open-existing keeps the rest", FileDisposition::kOpenExisting, true, kErrSuccess,
       "new-content"},
      {"open-existing on missing", FileDisposition::kOpenExisting, false, kErrFileNotFound, ""},
      {"open-always on existing", FileDisposition::kOpenAlways, true, kErrSuccess, "new-content"},
      {"open-always on missing", FileDisposition::kOpenAlways, false, kErrSuccess, "new"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The names run from da to dh, one for each row, so no row finds a file left by an earlier
    // one.
    u16string path = dir_ / (u"d" + std::u16string(1, static_cast<char16_t>(u'a' + n++)));
    if (c.exists_before) {
      ASSERT_TRUE(WriteBytes(path, "old-content"));
    }
    std::unique_ptr<File> f;
    SysError e = Open(path, FileAccess::kWrite, c.disposition, &f);
    EXPECT_EQ(e.code, c.expected);
    if (e.ok()) {
      ASSERT_TRUE(f);
      ASSERT_TRUE(f->Write("new", 3).ok());
      // The handle is closed before the content is read back, so the check does not depend on an
      // open writer.
      f.reset();
    } else {
      // A failed open must leave the caller's pointer empty, so that it cannot be taken for a
      // usable file.
      EXPECT_FALSE(f);
    }
    EXPECT_EQ(ReadBytes(path), c.content);
  }
}

TEST_F(FilesTest, OpenInMissingFolderIsPathNotFound) {
  std::unique_ptr<File> f;
  EXPECT_EQ(
      Open(dir_ / u"no\\such.txt", FileAccess::kWrite, FileDisposition::kCreateAlways, &f).code,
      kErrPathNotFound);
}

TEST_F(FilesTest, AppendWritesLandAtTheEndWhateverTheOffset) {
  u16string path = dir_ / u"log.txt";
  ASSERT_TRUE(WriteBytes(path, "one\n"));
  std::unique_ptr<File> a, b;
  ASSERT_TRUE(Open(path, FileAccess::kAppend, FileDisposition::kOpenAlways, &a).ok());
  // Both handles are opened while the file is four bytes long. If the end were fixed at open time,
  // the write through `b` would land on top of "two".
  ASSERT_TRUE(Open(path, FileAccess::kAppend, FileDisposition::kOpenAlways, &b).ok());
  ASSERT_TRUE(a->Write("two\n", 4).ok());
  ASSERT_TRUE(b->Write("three\n", 6).ok());
  // The seek itself succeeds, but the next write must still go to the end and not over "one".
  ASSERT_TRUE(a->Seek(0).ok());
  ASSERT_TRUE(a->Write("four\n", 5).ok());
  a.reset();
  b.reset();
  EXPECT_EQ(ReadBytes(path), "one\ntwo\nthree\nfour\n");
}

TEST_F(FilesTest, ReadSeekSizeTruncate) {
  u16string path = dir_ / u"data.bin";
  std::unique_ptr<File> f;
  ASSERT_TRUE(Open(path, FileAccess::kReadWrite, FileDisposition::kCreateNew, &f).ok());
  ASSERT_TRUE(f->Write("0123456789", 10).ok());
  uint64_t size = 0;
  ASSERT_TRUE(f->GetSize(&size).ok());
  EXPECT_EQ(size, 10u);
  ASSERT_TRUE(f->Seek(4).ok());
  char buf[16] = {};
  size_t done = 0;
  ASSERT_TRUE(f->Read(buf, 3, &done).ok());
  // Reading three bytes from offset 4 leaves the offset at 7, and the truncation below relies on
  // that.
  EXPECT_EQ(std::string(buf, done), "456");
  // Truncation cuts at the current offset, so the ten bytes become the seven of "0123456".
  ASSERT_TRUE(f->Truncate().ok());
  // A read at the end succeeds with a count of zero, so callers must look at the count and not
  // wait for an error.
  ASSERT_TRUE(f->Read(buf, sizeof buf, &done).ok());
  EXPECT_EQ(done, 0u);  // at the end
  ASSERT_TRUE(f->Flush().ok());
  f.reset();
  EXPECT_EQ(ReadBytes(path), "0123456");
}

TEST_F(FilesTest, ReadOnlyFileCannotBeDeletedUntilCleared) {
  u16string path = dir_ / u"ro.txt";
  ASSERT_TRUE(WriteBytes(path, "x"));
  ASSERT_TRUE(fs()->SetAttributes(path, kAttrReadOnly).ok());
  uint32_t a = 0;
  ASSERT_TRUE(fs()->GetAttributes(path, &a));
  EXPECT_TRUE(a & kAttrReadOnly);
  EXPECT_FALSE(a & kAttrDirectory);
  std::unique_ptr<File> f;
  // The read-only attribute stops deletion, but reading must go on working.
  EXPECT_TRUE(Open(path, FileAccess::kRead, FileDisposition::kOpenExisting, &f).ok());
  f.reset();
  EXPECT_EQ(fs()->DeleteFile(path).code, kErrAccessDenied);
  // Setting the normal attribute is what clears read-only; without this step the deletion below
  // would be refused again.
  ASSERT_TRUE(fs()->SetAttributes(path, kAttrNormal).ok());
  ASSERT_TRUE(fs()->GetAttributes(path, &a));
  EXPECT_FALSE(a & kAttrReadOnly);
  EXPECT_TRUE(fs()->DeleteFile(path).ok());
  // GetAttributes returning false is how these tests see that a path no longer exists.
  EXPECT_FALSE(fs()->GetAttributes(path, &a));
}

TEST_F(FilesTest, FoldersCreateListAndRemove) {
  u16string sub = dir_ / u"Sub";
  ASSERT_TRUE(fs()->CreateDirectory(sub).ok());
  EXPECT_EQ(fs()->CreateDirectory(sub).code, kErrAlreadyExists);
  // One level is made per call: with no folder `a` present, `a\b` fails and `a` is not created on
  // the way.
  EXPECT_EQ(fs()->CreateDirectory(dir_ / u"a\\b").code, kErrPathNotFound);
  ASSERT_TRUE(WriteBytes(sub + u"\\f.txt", "12345"));
  // The folder holds f.txt at this point, so removal must refuse and leave the file for the
  // listing below.
  EXPECT_EQ(fs()->RemoveDirectory(sub).code, kErrDirNotEmpty);

  std::vector<DirEntry> entries;
  ASSERT_TRUE(fs()->ListDirectory(sub, &entries).ok());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, u"f.txt");
  EXPECT_EQ(entries[0].size, 5u);
  EXPECT_FALSE(entries[0].attributes & kAttrDirectory);
  ASSERT_TRUE(fs()->ListDirectory(dir_.path(), &entries).ok());
  // The vector still held f.txt from the listing before, so a size of one shows that results
  // replace its content. It also shows that the "." and ".." entries are left out.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0].attributes & kAttrDirectory);
  // A missing folder to list is path-not-found, whereas a missing file in a folder that exists, as
  // below, is file-not-found.
  EXPECT_EQ(fs()->ListDirectory(dir_ / u"missing", &entries).code, kErrPathNotFound);

  EXPECT_TRUE(fs()->DeleteFile(sub + u"\\f.txt").ok());
  EXPECT_EQ(fs()->DeleteFile(sub + u"\\f.txt").code, kErrFileNotFound);
  EXPECT_TRUE(fs()->RemoveDirectory(sub).ok());
  uint32_t a = 0;
  EXPECT_FALSE(fs()->GetAttributes(sub, &a));
}

TEST_F(FilesTest, NamesMatchWithoutRegardToCase) {
  ASSERT_TRUE(fs()->CreateDirectory(dir_ / u"MixedCase").ok());
  ASSERT_TRUE(WriteBytes(dir_ / u"MixedCase\\Файл-É.TXT", "abc"));
  // Folder and file are both spelled differently from the way they were made, and the accented
  // letter shows that case folding goes beyond ASCII.
  EXPECT_EQ(ReadBytes(dir_ / u"MIXEDCASE\\Файл-é.txt"), "abc");
  std::vector<DirEntry> entries;
  ASSERT_TRUE(fs()->ListDirectory(dir_ / u"mixedcase", &entries).ok());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, u"Файл-É.TXT");  // the spelling it was made with
}

TEST_F(FilesTest, MoveHonoursReplace) {
  u16string a = dir_ / u"a.txt", b = dir_ / u"b.txt";
  ASSERT_TRUE(WriteBytes(a, "A"));
  ASSERT_TRUE(WriteBytes(b, "B"));
  EXPECT_EQ(fs()->MoveFile(a, b, false).code, kErrAlreadyExists);
  // A refused move must leave the target as it was.
  EXPECT_EQ(ReadBytes(b), "B");
  ASSERT_TRUE(fs()->MoveFile(a, b, true).ok());
  EXPECT_EQ(ReadBytes(b), "A");
  uint32_t attr = 0;
  EXPECT_FALSE(fs()->GetAttributes(a, &attr));
  // The source went with the move before. Its absence is reported even though the target exists
  // and may be replaced.
  EXPECT_EQ(fs()->MoveFile(a, b, true).code, kErrFileNotFound);
}

TEST_F(FilesTest, CopyHonoursFailIfExists) {
  u16string a = dir_ / u"a.txt", b = dir_ / u"b.txt";
  ASSERT_TRUE(WriteBytes(a, "content"));
  ASSERT_TRUE(fs()->CopyFile(a, b, true).ok());
  EXPECT_EQ(ReadBytes(b), "content");
  ASSERT_TRUE(WriteBytes(a, "other"));
  // The flag runs the other way from MoveFile's: true here means refuse an existing target. The
  // error also differs, file-exists for a copy and already-exists for a move.
  EXPECT_EQ(fs()->CopyFile(a, b, true).code, kErrFileExists);
  // The source changed to "other" before the refused copy, so the old text proves that nothing was
  // written.
  EXPECT_EQ(ReadBytes(b), "content");
  ASSERT_TRUE(fs()->CopyFile(a, b, false).ok());
  EXPECT_EQ(ReadBytes(b), "other");
  EXPECT_EQ(fs()->CopyFile(dir_ / u"missing", b, false).code, kErrFileNotFound);
}

TEST_F(FilesTest, FreeSpaceOfAnExistingFolder) {
  uint64_t bytes = 0;
  // The folder is passed with a trailing backslash, a form the call must accept.
  ASSERT_TRUE(fs()->GetFreeSpace(dir_.path() + u"\\", &bytes).ok());
  EXPECT_GT(bytes, 0u);
}

}  // namespace
