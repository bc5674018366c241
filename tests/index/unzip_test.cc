#include "index/unzip.h"

#include <gtest/gtest.h>

#include <string>

#include "base/text.h"
#include "diag/trace.h"
#include "kfpcore.h"
#include "platform/platform.h"
#include "platform/wrappers.h"
#include "support/faults.h"
#include "support/index_fixtures.h"
#include "support/library.h"
#include "support/platform_scratch.h"
#include "support/seam.h"
#include "support/zip_fixtures.h"

namespace {

using kfptest::Exists;
using kfptest::IndexFixture;
using kfptest::ReadBytes;

// The export of the shipped library, as a host calls it.
uint32_t ShippedUnZip(const std::u16string& zip, const std::u16string& dest) {
  return KFP_CALL(kfptest::KfpLibrary::Shipped(), UnZipFolder)(zip.c_str(), dest.c_str());
}

class UnzipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(kfptest::IndexFixtures().empty()) << kfptest::IndexFixturesWhy();
    kfptest::ResetModuleState();
    kfp::g_bDebugFile = 1;
    // The destination is a child of the scratch folder, so an entry that climbs one level up lands
    // in dir_, where a test can look for it.
    dest_ = dir_ / u"out";
    kfptest::MakeDirs(dest_);
  }
  void TearDown() override { kfptest::ResetModuleState(); }
  // Compares the whole line, prefix and line end included, so the caller has to pass the final
  // newline.
  bool Traced(const std::string& line) {
    for (const auto& l : rec_.process.narrow_lines)
      if (l == "<kfpcore> " + line) return true;
    return false;
  }
  size_t Count(const std::u16string& folder) {
    std::vector<kfp::DirEntry> e;
    kfp::Sys().files->ListDirectory(folder, &e);
    return e.size();
  }
  kfptest::ScopedRecording rec_;
  kfptest::ScratchFolder dir_;
  std::u16string dest_;
};

TEST_F(UnzipTest, ThreeFilesTwiceOverwritingSilently) {
  std::u16string zip = IndexFixture("three.zip");
  std::string big;
  // The letters repeat every 23 bytes, which divides no power-of-two buffer size, so a lost or
  // doubled block would shift the pattern. The last byte is 'o': 199999 % 23 = 14.
  for (int i = 0; i < 200000; ++i) big += static_cast<char>('a' + i % 23);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(ShippedUnZip(zip, dest_), 1u);
    EXPECT_EQ(ReadBytes(dest_ + u"\\a.txt"), "alpha\r\n");
    EXPECT_EQ(ReadBytes(dest_ + u"\\b.bin"), big);
    EXPECT_TRUE(Exists(dest_ + u"\\c.txt"));
    EXPECT_EQ(Count(dest_), 3u);
    // Spoils the file at the end of each round, so the next extraction, including the one after
    // the loop, passes only if it really overwrites.
    kfptest::WriteBytes(dest_ + u"\\a.txt", "changed");
  }
  // The destination's trailing backslash is allowed.
  EXPECT_EQ(ShippedUnZip(zip, dest_ + u"\\"), 1u);
  EXPECT_EQ(ReadBytes(dest_ + u"\\a.txt"), "alpha\r\n");
}

TEST_F(UnzipTest, FoldersAndImpliedFolders) {
  ASSERT_EQ(ShippedUnZip(IndexFixture("folders.zip"), dest_), 1u);
  EXPECT_EQ(ReadBytes(dest_ + u"\\docs\\readme.txt"), "read me");
  EXPECT_EQ(ReadBytes(dest_ + u"\\bin\\tool\\run.cmd"), "@echo off");
  EXPECT_EQ(ReadBytes(dest_ + u"\\top.txt"), "top");
}

// A result of 1 does not prove that anything was copied, so the test also counts the files and
// checks that the absent destination was not created.
TEST_F(UnzipTest, MissingArchiveOrDestinationCopiesNothingAndGivesOne) {
  EXPECT_EQ(ShippedUnZip(dir_ / u"missing.zip", dest_), 1u);
  EXPECT_EQ(Count(dest_), 0u);
  std::u16string nowhere = dir_ / u"nowhere";
  EXPECT_EQ(ShippedUnZip(IndexFixture("three.zip"), nowhere), 1u);
  EXPECT_FALSE(Exists(nowhere));
}

TEST_F(UnzipTest, HostileNamesAreRefusedAndNothingLandsOutside) {
  for (const char* fixture : {"slip-dotdot.zip", "slip-nested.zip", "slip-backslash.zip",
                              "slip-absolute.zip", "slip-drive.zip", "slip-dots-blank.zip"}) {
    SCOPED_TRACE(fixture);
    // Without this the failure line of the previous fixture would satisfy the check for this one.
    rec_.process.narrow_lines.clear();
    EXPECT_EQ(kfp::UnZipFolder(IndexFixture(fixture).c_str(), dest_.c_str()), 0u);
    EXPECT_TRUE(Traced("UpZipFolder failed : 2\n"));
    EXPECT_FALSE(Exists(dir_ / u"evil.txt"));
    EXPECT_FALSE(Exists(u"C:\\evil.txt"));
    // The archive is refused as a whole: not even its good entries land.
    EXPECT_EQ(Count(dest_), 0u);
  }
}

TEST_F(UnzipTest, DamagedArchivesFail) {
  for (const char* fixture : {"bad-crc.zip", "truncated.zip", "not-a.zip"}) {
    SCOPED_TRACE(fixture);
    EXPECT_EQ(ShippedUnZip(IndexFixture(fixture), dest_), 0u);
  }
}

// Archives of outside writers open as the shell's ZIP folder opens them:
// ZIP64 end records and extra fields, and a stub in front whether or not
// the writer counted it in its offsets.
class OutsideArchivesTest : public UnzipTest {
 protected:
  void SetUp() override {
    UnzipTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_FALSE(kfptest::ZipFixtures().empty()) << kfptest::ZipFixturesWhy();
  }
  static std::u16string Fixture(const char16_t* name) {
    return kfptest::ZipFixtures() + u"\\" + name;
  }
};

TEST_F(OutsideArchivesTest, Zip64AndPrefixedArchivesExtractByteIdentical) {
  const char16_t* const files[] = {u"a.txt", u"empty.txt", u"tree\\deep\\leaf.txt",
                                   u"tree\\mixed.bin"};
  for (const char16_t* zip :
       {u"zip64-python.zip", u"zip64-python-wide.zip", u"zip64-infozip.zip", u"plain.zip",
        u"prefixed.zip", u"prefixed-shifted.zip", u"prefixed-zip64.zip"}) {
    SCOPED_TRACE(kfp::ToUtf8(zip));
    const std::u16string out = dest_ + u"\\" + zip;
    kfptest::MakeDirs(out);
    ASSERT_EQ(ShippedUnZip(Fixture(zip), out), 1u);
    for (const char16_t* f : files) {
      SCOPED_TRACE(kfp::ToUtf8(f));
      ASSERT_TRUE(Exists(out + u"\\" + f));
      EXPECT_EQ(ReadBytes(out + u"\\" + f), ReadBytes(Fixture(u"src\\") + f));
    }
    EXPECT_EQ(Count(out), 3u);  // a.txt, empty.txt, tree
  }
}

TEST_F(OutsideArchivesTest, Zip64KeepsEveryRefusal) {
  // Hostile names and damaged ZIP64 records fail as a whole.
  for (const char16_t* zip :
       {u"zip64-slip.zip", u"zip64-no-locator.zip", u"zip64-directory-too-big.zip"}) {
    SCOPED_TRACE(kfp::ToUtf8(zip));
    rec_.process.narrow_lines.clear();
    EXPECT_EQ(kfp::UnZipFolder(Fixture(zip).c_str(), dest_.c_str()), 0u);
    EXPECT_TRUE(Traced("UpZipFolder failed : 2\n"));
    EXPECT_EQ(Count(dest_), 0u);
    EXPECT_FALSE(Exists(dir_ / u"evil.txt"));
  }
  // The bounds of an untrusted archive count ZIP64 entries and sizes.
  struct Case {
    kfp::ZipLimits limits;
    uint32_t result;
  };
  const Case cases[] = {
      {{3, 64ull << 20}, 0u},  // four entries
      {{16, 1000}, 0u},        // mixed.bin alone is larger
      {kfp::kUntrustedArchiveLimits, 1u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limits.max_entries);
    rec_.process.narrow_lines.clear();
    std::vector<std::u16string> created;
    EXPECT_EQ(kfp::UnZipFolderBounded(Fixture(u"zip64-infozip.zip").c_str(), dest_.c_str(),
                                      c.limits, &created),
              c.result);
    EXPECT_EQ(Traced("UpZipFolder failed : 5\n"), c.result == 0u);
    EXPECT_EQ(created.empty(), c.result == 0u);
    kfp::RemoveCreated(created);
    EXPECT_EQ(Count(dest_), 0u);
  }
}

TEST(UnzipNames, SplitEntryName) {
  struct Case {
    const char* raw;
    bool ok;
    const char16_t* joined;  // components joined with '|'
  };
  const Case cases[] = {
      {"a.txt", true, u"a.txt"},
      {"dir/sub/x", true, u"dir|sub|x"},
      {"dir\\x", true, u"dir|x"},
      {"./a//b/", true, u"a|b"},
      {"..", false, u""},
      {"a/../b", false, u""},
      {"/etc/passwd", false, u""},
      {"\\\\server\\share\\x", false, u""},
      {"C:x", false, u""},
      {"a:stream", false, u""},
      {"...", false, u""},
      {".. ", false, u""},
      {"a\x01"
       "b",
       false, u""},
      {"", false, u""},
      {"\x81"
       "ber",
       true, u"\u00FCber"},  // code page 437
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    std::vector<std::u16string> parts;
    bool folder = false;
    EXPECT_EQ(kfp::SplitEntryName(c.raw, false, &parts, &folder), c.ok);
    if (!c.ok) continue;
    std::u16string joined;
    for (const auto& p : parts) joined += (joined.empty() ? u"" : u"|") + p;
    EXPECT_EQ(joined, c.joined);
  }
  std::vector<std::u16string> parts;
  bool folder = false;
  ASSERT_TRUE(
      kfp::SplitEntryName("\xC3\xBC"
                          "ber/",
                          true, &parts, &folder));
  EXPECT_TRUE(folder);
  EXPECT_EQ(parts[0], u"\u00FCber");
}

// The count rule: fewer entries in the destination than at the archive's
// root fails (error 4); a destination that cannot be listed ends with 1.
class ListingFiles : public kfp::FileSystemWrapper {
 public:
  using FileSystemWrapper::FileSystemWrapper;
  std::u16string folder;
  bool fail = false;
  // Does the real listing first and alters the answer only for the chosen folder: either an error,
  // or one entry fewer than the disk holds. Other folders, and an empty one, are reported
  // unchanged.
  kfp::SysError ListDirectory(const std::u16string& dir, std::vector<kfp::DirEntry>* e) override {
    kfp::SysError r = FileSystemWrapper::ListDirectory(dir, e);
    if (dir != folder) return r;
    if (fail) return kfp::SysError::Of(kfp::kErrAccessDenied);
    if (!e->empty()) e->pop_back();
    return r;
  }
};

TEST_F(UnzipTest, CountComparisonAfterTheCopy) {
  // Declared before the scoped replacement that points to it, so it is destroyed after the old
  // service is back.
  ListingFiles files(kfp::Sys().files);
  files.folder = dest_;
  kfptest::ScopedService<kfp::FileSystem> use(&kfp::Platform::files, &files);
  // The archive has three entries at its root and the wrapper shows two, so the comparison fails
  // although all files were copied.
  EXPECT_EQ(kfp::UnZipFolder(IndexFixture("three.zip").c_str(), dest_.c_str()), 0u);
  EXPECT_TRUE(Traced("UpZipFolder failed : 4\n"));
  files.fail = true;
  EXPECT_EQ(kfp::UnZipFolder(IndexFixture("three.zip").c_str(), dest_.c_str()), 1u);
  // Four files are now on disk and the wrapper hides one; the three that remain match the three
  // root entries.
  kfptest::WriteBytes(dest_ + u"\\extra.txt", "x");  // more than before: passes
  files.fail = false;
  EXPECT_EQ(kfp::UnZipFolder(IndexFixture("three.zip").c_str(), dest_.c_str()), 1u);
}

// A full disk at any write of the extraction fails the whole call with
// error 2 and names the entry it was writing.
TEST_F(UnzipTest, DiskFullAtEveryWriteFailsTheExtraction) {
  const std::u16string zip = IndexFixture("three.zip");
  kfptest::FaultPlan count;
  count.Count(kfptest::FaultOp::kWrite, dest_);
  {
    kfptest::ScopedFaults faults(&count);
    ASSERT_EQ(kfp::UnZipFolder(zip.c_str(), dest_.c_str()), 1u);
  }
  const int writes = count.CallsMatching(kfptest::FaultOp::kWrite, dest_);
  ASSERT_GE(writes, 2);  // a.txt and b.bin at least (c.txt is empty)
  for (int n = 1; n <= writes; ++n) {
    SCOPED_TRACE(n);
    rec_.process.narrow_lines.clear();
    rec_.process.wide_lines.clear();
    kfptest::FaultPlan plan;
    plan.FailNth(kfptest::FaultOp::kWrite, n, kfp::kErrDiskFull, dest_);
    // Starts as success, so a result that was never assigned could not pass for the expected 0.
    uint32_t result = 1;
    {
      kfptest::ScopedFaults faults(&plan);
      result = kfp::UnZipFolder(zip.c_str(), dest_.c_str());
    }
    EXPECT_EQ(result, 0u);
    // Shows that the planned fault was really reached and that exactly one write failed.
    EXPECT_EQ(plan.Failed(kfptest::FaultOp::kWrite), 1);
    EXPECT_TRUE(Traced("UpZipFolder failed : 2\n"));
  }
}

}  // namespace
