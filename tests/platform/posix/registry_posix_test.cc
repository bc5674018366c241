// Posix-only registry behaviour: the folder layout in the image, name
// escaping, the 32-bit system switch and deleted keys.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/registry_layout.h"
#include "support/posix/scoped_image.h"

namespace {

using namespace kfp;

// Checks how the registry lies in the image: a key is a folder, and a value is a file in it whose
// name starts with "=". Tests write through RegKey and inspect the files, or place a file and read
// it through RegKey. Create makes the key that a test works on, in whichever image is current. The
// view passed to it decides whether a SOFTWARE key goes below Wow6432Node.
class RegistryPosixTest : public ::testing::Test {
 protected:
  std::unique_ptr<RegKey> Create(RegRoot root, const u16string& path, RegView view) {
    std::unique_ptr<RegKey> key;
    // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
    // returns one.
    EXPECT_TRUE(Sys().registry->CreateKey(root, path, view, &key).ok());
    return key;
  }
  kfptest::ScopedImage image_;
};

TEST_F(RegistryPosixTest, ValuesAreFilesWithTheirTypeFirst) {
  auto key = Create(RegRoot::kLocalMachine, u"SOFTWARE\\Kelo\\KELO Fleet Patch", RegView::k32);
  uint32_t one = 1;
  ASSERT_TRUE(key->SetValue(u"Mode", kRegDword, &one, 4).ok());
  // Sizes are in bytes: one UTF-16 unit for "d" and one for the terminator make 4. The empty name
  // is stored as a file called just "=".
  ASSERT_TRUE(key->SetValue(u"", kRegSz, u"d", 4).ok());
  const std::string dir = "registry/HKLM/SOFTWARE/Wow6432Node/Kelo/KELO Fleet Patch/";
  // The first four bytes are the type, lowest byte first, and the data follows: type 4, then the
  // value 1. The length 8 is given because the text contains nulls.
  EXPECT_EQ(image_.Read(dir + "=Mode"), std::string("\x04\0\0\0\x01\0\0\0", 8));
  EXPECT_EQ(image_.Read(dir + "="), std::string("\x01\0\0\0d\0\0\0", 8));
  // The path is asked for in lower case but must come back in the spelling of the existing
  // folders. The substr drops the final slash of dir.
  EXPECT_EQ(posix::RegistryKeyFolderForTest(RegRoot::kLocalMachine,
                                            u"software\\kelo\\kelo fleet patch", RegView::k32),
            image_.Path(dir.substr(0, dir.size() - 1)));

  // A value a test writes straight into the image is read back.
  image_.Write(dir + "=Direct", std::string("\x04\0\0\0\x2A\0\0\0", 8));
  uint32_t type = 0;
  std::vector<uint8_t> data;
  // The file is named "=Direct", so value names are also matched without regard to case.
  ASSERT_TRUE(key->QueryValue(u"direct", &type, &data).ok());
  EXPECT_EQ(type, kRegDword);
  EXPECT_EQ(data, std::vector<uint8_t>({0x2A, 0, 0, 0}));
}

TEST_F(RegistryPosixTest, RootsHaveTheirOwnFolders) {
  Create(RegRoot::kCurrentUser, u"Software\\A", RegView::kDefault);
  Create(RegRoot::kClassesRoot, u"CLSID", RegView::kDefault);
  Create(RegRoot::kUsers, u".DEFAULT", RegView::kDefault);
  struct stat st;
  EXPECT_EQ(stat(image_.Path("registry/HKCU/Software/A").c_str(), &st), 0);  // no redirection
  EXPECT_EQ(stat(image_.Path("registry/HKCR/CLSID").c_str(), &st), 0);
  // The leading dot is escaped, so ".DEFAULT" becomes "%2EDEFAULT".
  EXPECT_EQ(stat(image_.Path("registry/HKU/%2EDEFAULT").c_str(), &st), 0);
}

TEST_F(RegistryPosixTest, NamesThatCannotBeFileNamesAreEscaped) {
  auto key = Create(RegRoot::kLocalMachine, u"SYSTEM\\a/b%c\\=eq", RegView::k64);
  ASSERT_TRUE(key);
  uint32_t v = 5;
  ASSERT_TRUE(key->SetValue(u"x/y%z", kRegDword, &v, 4).ok());
  ASSERT_TRUE(key->SetValue(u"=lead", kRegDword, &v, 4).ok());
  struct stat st;
  // "/" becomes %2F and "%" becomes %25. A key name that starts with "=" gets %3D, as its folder
  // would otherwise look like a value file.
  EXPECT_EQ(stat(image_.Path("registry/HKLM/SYSTEM/a%2Fb%25c/%3Deq/=x%2Fy%25z").c_str(), &st), 0);
  // A value name needs no escape for its own leading "=", because the marker already stands before
  // it: "=lead" is stored as "==lead".
  EXPECT_EQ(stat(image_.Path("registry/HKLM/SYSTEM/a%2Fb%25c/%3Deq/==lead").c_str(), &st), 0);

  std::unique_ptr<RegKey> parent;
  ASSERT_TRUE(
      Sys()
          .registry->OpenKey(RegRoot::kLocalMachine, u"SYSTEM\\A/B%C", RegView::k64, false, &parent)
          .ok());
  u16string name;
  ASSERT_TRUE(parent->EnumKey(0, &name).ok());
  // Enumeration has to undo the escaping and return the name as it was given.
  EXPECT_EQ(name, u"=eq");
  uint32_t type = 0;
  ASSERT_TRUE(key->EnumValue(0, &name, &type).ok());
  // Values come in name order, not in the order they were set: "x/y%z" was written first but is
  // listed second.
  EXPECT_EQ(name, u"=lead");
  ASSERT_TRUE(key->EnumValue(1, &name, &type).ok());
  EXPECT_EQ(name, u"x/y%z");
  EXPECT_EQ(parent->EnumValue(0, &name, &type).code, kErrNoMoreItems);  // "=eq" is a key
}

TEST_F(RegistryPosixTest, ThirtyTwoBitSystemHasOneView) {
  // The mark works by being there, as the file is empty. It is written before the first registry
  // call because the answer is kept for the image.
  image_.Write("system/32bit", "");
  auto key = Create(RegRoot::kLocalMachine, u"SOFTWARE\\Only", RegView::k32);
  uint32_t v = 1;
  ASSERT_TRUE(key->SetValue(u"v", kRegDword, &v, 4).ok());
  std::unique_ptr<RegKey> seen;
  // The key was created through the 32-bit view and is opened through the 64-bit one, so both must
  // lead to the same folder.
  EXPECT_TRUE(
      Sys()
          .registry->OpenKey(RegRoot::kLocalMachine, u"SOFTWARE\\Only", RegView::k64, false, &seen)
          .ok());
  struct stat st;
  EXPECT_EQ(stat(image_.Path("registry/HKLM/SOFTWARE/Only/=v").c_str(), &st), 0);
}

// The 32-bit mark is looked up once per image: the next image is judged
// by its own mark, whichever way the previous one went.
TEST_F(RegistryPosixTest, EachImageHasItsOwnThirtyTwoBitMark) {
  const char* const kRedirected = "registry/HKLM/SOFTWARE/Wow6432Node/Seen/=v";
  const char* const kOneView = "registry/HKLM/SOFTWARE/Seen/=v";
  // The passes cover both changes. With true, the first image has one view and the second
  // redirects; with false it is the other way round.
  for (bool first_is32 : {true, false}) {
    kfptest::ScopedImage first;
    if (first_is32) first.Write("system/32bit", "");
    uint32_t v = 1;
    ASSERT_TRUE(Create(RegRoot::kLocalMachine, u"SOFTWARE\\Seen", RegView::k32)
                    ->SetValue(u"v", kRegDword, &v, 4)
                    .ok());
    kfptest::ScopedImage second;
    // As with the first image, the mark has to exist before Create touches the registry.
    if (!first_is32) second.Write("system/32bit", "");
    ASSERT_TRUE(Create(RegRoot::kLocalMachine, u"SOFTWARE\\Seen", RegView::k32)
                    ->SetValue(u"v", kRegDword, &v, 4)
                    .ok());
    struct stat st;
    // The first image is still in scope, so its files can be checked after the second has taken
    // over.
    EXPECT_EQ(stat(first.Path(first_is32 ? kOneView : kRedirected).c_str(), &st), 0) << first_is32;
    EXPECT_EQ(stat(second.Path(first_is32 ? kRedirected : kOneView).c_str(), &st), 0) << first_is32;
  }
}

TEST_F(RegistryPosixTest, DeletedKeyReportsKeyDeleted) {
  auto parent = Create(RegRoot::kLocalMachine, u"SYSTEM\\P", RegView::k64);
  auto child = Create(RegRoot::kLocalMachine, u"SYSTEM\\P\\C", RegView::k64);
  // The child handle stays open while its key is deleted through the parent.
  ASSERT_TRUE(parent->DeleteSubKey(u"C").ok());
  uint32_t type = 0, v = 1;
  std::vector<uint8_t> data;
  EXPECT_EQ(child->QueryValue(u"x", &type, &data).code, kErrKeyDeleted);
  // Writing through the old handle must fail as reading does, and not bring the key back.
  EXPECT_EQ(child->SetValue(u"x", kRegDword, &v, 4).code, kErrKeyDeleted);
}

}  // namespace
