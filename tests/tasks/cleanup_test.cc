#include "tasks/cleanup.h"

#include <gtest/gtest.h>

#include <functional>
#ifndef _WIN32
#include <pthread.h>
#endif

#include "diag/trace.h"
#include "platform/platform.h"
#include "state/module.h"
#include "support/seam.h"

namespace {

using kfp::DataFile;
using kfptest::Exists;
using kfptest::MakeDirs;
using kfptest::WriteBytes;

class CleanupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kfptest::ResetModuleState();
    kfp::g_bDebugFile = 1;
    root_ = u"C:\\ProgramData\\kfptest\\cleanup";
    kfptest::RemoveTree(root_);
    MakeDirs(root_);
  }
  void TearDown() override {
    kfptest::RemoveTree(root_);
    kfptest::ResetModuleState();
  }
  // Narrow and wide lines are added up, so a zero rules out a trace of either kind.
  size_t Traces() { return rec_.process.narrow_lines.size() + rec_.process.wide_lines.size(); }
  kfptest::ScopedRecording rec_;
  std::u16string root_;
};

TEST_F(CleanupTest, DriveRootIsRefusedWithATrace) {
  kfp::RemoveFolder(u"C:\\");
  ASSERT_EQ(rec_.process.wide_lines.size(), 1u);
  EXPECT_EQ(rec_.process.wide_lines[0], u"<kfpcore> RemoveFolder, ignore \"C:\\\" folder\n");
  EXPECT_TRUE(Exists(u"C:\\ProgramData"));
}

TEST_F(CleanupTest, MissingFolderDoesNothingSilently) {
  kfp::RemoveFolder(u"C:\\ProgramData\\kfptest\\cleanup\\nothing");
  EXPECT_EQ(Traces(), 0u);
}

TEST_F(CleanupTest, RemovesTreeWithReadOnlyFilesAndFolders) {
  std::u16string tree = root_ + u"\\tree";
  MakeDirs(tree + u"\\a\\b");
  WriteBytes(tree + u"\\a\\b\\ro.txt", "x");
  WriteBytes(tree + u"\\top.bin", "y");
  kfp::Sys().files->SetAttributes(tree + u"\\a\\b\\ro.txt", kfp::kAttrReadOnly);
  // A read-only folder above a read-only file: removal has to cope with the attribute at both
  // levels, beside the ordinary top.bin.
  kfp::Sys().files->SetAttributes(tree + u"\\a", kfp::kAttrReadOnly | kfp::kAttrDirectory);
  kfp::RemoveFolder(tree.c_str());
  EXPECT_FALSE(Exists(tree));
  EXPECT_TRUE(Exists(root_));
}

TEST_F(CleanupTest, TempFolderOfOnePackageOrAll) {
  MakeDirs(DataFile(u"Temp\\12"));
  MakeDirs(DataFile(u"Temp\\13"));
  WriteBytes(DataFile(u"Temp\\12\\p.exe"), "p");
  WriteBytes(DataFile(u"process.xml"), "<x/>");
  kfp::RemoveTempFolder(12);
  EXPECT_FALSE(Exists(DataFile(u"Temp\\12")));
  EXPECT_TRUE(Exists(DataFile(u"Temp\\13")));
  EXPECT_TRUE(Exists(DataFile(u"process.xml")));
  EXPECT_EQ(rec_.process.wide_lines.front(),
            u"<kfpcore> RemoveTempFolder, 12, C:\\ProgramData\\KELO\\KELO Fleet Patch\\Temp\\12");
  // -1 stands for all packages: the whole Temp folder goes, and process.xml with it. The call for
  // package 12 left both package 13 and that file in place.
  kfp::RemoveTempFolder(-1);
  EXPECT_FALSE(Exists(DataFile(u"Temp")));
  EXPECT_FALSE(Exists(DataFile(u"process.xml")));
}

// A folder path of exactly `length` units below root_, in parts a file
// system takes.
std::u16string LongFolder(const std::u16string& root, size_t length) {
  std::u16string path = root;
  while (path.size() < length) {
    size_t room = length - path.size() - 1;  // after the backslash
    size_t part = room < 200 ? room : 200;
    if (room - part == 1) --part;  // the next part needs a backslash and a unit
    path += u"\\" + std::u16string(part, u'a');
  }
  return path;
}

// Entries whose full path does not fit are left alone: a cut name would be
// the folder itself (".git" cut to ".") or its parent ("..x" cut to "..").
TEST_F(CleanupTest, EntriesOfTooLongAPathAreLeftAloneNeverCut) {
  struct Case {
    const char* what;
    size_t folder_length;
    std::u16string entry;  // a folder holding one file
    bool removed;          // the whole tree went
  } cases[] = {
      {"\".git\" cut to the folder itself", 2045, u".git", false},
      {"\".cache\" cut to the folder itself", 2045, u".cache", false},
      {"\"..x\" cut to the parent", 2044, u"..x", false},
      {"an entry that just fits", 2040, u"..x", true},
      {"a name of one unit that just fits", 2045, u"x", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::u16string folder = LongFolder(root_ + u"\\t", c.folder_length);
    ASSERT_EQ(folder.size(), c.folder_length);
    const std::u16string parent = folder.substr(0, folder.rfind(u'\\'));
    MakeDirs(folder + u"\\" + c.entry);
    if (!Exists(folder + u"\\" + c.entry)) GTEST_SKIP() << "no paths this long here";
    WriteBytes(parent + u"\\sentinel", "s");
    WriteBytes(root_ + u"\\sentinel", "s");
    rec_.process.ClearLines();

    kfp::RemoveFolder(folder.c_str());
    EXPECT_EQ(Exists(folder), !c.removed);
    EXPECT_EQ(Exists(folder + u"\\" + c.entry), !c.removed);
    EXPECT_TRUE(Exists(parent + u"\\sentinel"));
    EXPECT_TRUE(Exists(root_ + u"\\sentinel"));
    EXPECT_EQ(rec_.process.TracedW(u"RemoveFolder, path too long, left alone: " + folder + u"\n"),
              !c.removed);
    kfptest::RemoveTree(root_ + u"\\t");
  }
}

// Runs `fn` on a thread with a small stack where the system lets a test
// choose one, else on this thread.
void OnSmallStack(const std::function<void()>& fn) {
#ifdef _WIN32
  fn();
#else
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  auto body = [](void* p) -> void* {
    (*static_cast<const std::function<void()>*>(p))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, body, const_cast<std::function<void()>*>(&fn)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
#endif
}

// The walk's depth is the tree's and costs no stack: 300 levels, where a
// frame with a path buffer per level would need over a megabyte.
TEST_F(CleanupTest, DeepTreeIsRemovedWholeOnASmallStack) {
  const std::u16string top = root_ + u"\\deep";
  std::u16string deep = top;
  for (int level = 0; level < 300; ++level) deep += u"\\d";
  MakeDirs(deep);
  ASSERT_TRUE(Exists(deep));
  WriteBytes(deep + u"\\leaf.txt", "x");
  WriteBytes(root_ + u"\\sentinel", "s");
  OnSmallStack([&] { kfp::RemoveFolder(top.c_str()); });
  EXPECT_FALSE(Exists(top));
  EXPECT_TRUE(Exists(root_ + u"\\sentinel"));
}

}  // namespace
