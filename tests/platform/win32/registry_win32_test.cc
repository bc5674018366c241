// The two registry views as a 32-bit process meets them on 64-bit Windows
// (and in a 64-bit Wine prefix).
#include "platform/win32/windows_h.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/platform.h"
#include "support/platform_scratch.h"

namespace {

using namespace kfp;

// True only for a 32-bit process on 64-bit Windows; a failed query counts as false.
bool IsWow64() {
  BOOL wow = FALSE;
  return IsWow64Process(GetCurrentProcess(), &wow) && wow;
}

// Returns 0 for a value that is missing, of another type or not 4 bytes long, so the tests store
// only nonzero numbers.
uint32_t ReadDword(RegKey* key, const char16_t* name) {
  uint32_t type = 0;
  std::vector<uint8_t> data;
  if (!key->QueryValue(name, &type, &data).ok() || type != kRegDword || data.size() != 4) return 0;
  // The bytes are little-endian. The top one is widened to unsigned first, since shifting it as an
  // int could reach the sign bit.
  return data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<uint32_t>(data[3]) << 24);
}

class RegistryViewsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running.
    if (!IsWow64()) GTEST_SKIP() << "not a 64-bit system: the views are one";
  }
  // Marks the key with the width of its view and returns it, or null on failure. It uses EXPECT
  // because ASSERT needs a function that returns void. The result of SetValue is not checked here:
  // a lost write would later read as 0.
  std::unique_ptr<RegKey> Create(RegView view, uint32_t bits) {
    std::unique_ptr<RegKey> key;
    EXPECT_TRUE(Sys().registry->CreateKey(RegRoot::kLocalMachine, key_.path(), view, &key).ok());
    if (key) key->SetValue(u"Bits", kRegDword, &bits, 4);
    return key;
  }
  kfptest::ScratchKey key_;
};

TEST_F(RegistryViewsTest, SamePathIsTwoKeys) {
  ASSERT_TRUE(Create(RegView::k32, 32));
  ASSERT_TRUE(Create(RegView::k64, 64));
  struct Case {
    RegView view;
    uint32_t bits;
  } cases[] = {{RegView::kDefault, 32}, {RegView::k32, 32}, {RegView::k64, 64}};
  for (const auto& c : cases) {
    std::unique_ptr<RegKey> key;
    ASSERT_TRUE(
        Sys().registry->OpenKey(RegRoot::kLocalMachine, key_.path(), c.view, false, &key).ok());
    EXPECT_EQ(ReadDword(key.get(), u"Bits"), c.bits);
  }
  // The raw API agrees on where the 32-bit key lives.
  HKEY raw = nullptr;
  std::u16string wow = u"SOFTWARE\\Wow6432Node\\kfptest\\" + key_.name();
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, reinterpret_cast<const wchar_t*>(wow.c_str()), 0,
                          KEY_READ | KEY_WOW64_64KEY, &raw),
            ERROR_SUCCESS);
  DWORD v = 0, size = sizeof v;
  EXPECT_EQ(RegQueryValueExW(raw, L"Bits", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(v, 32u);
  RegCloseKey(raw);
}

TEST_F(RegistryViewsTest, DeleteSubKeyStaysInTheKeysView) {
  std::u16string child = key_.path() + u"\\Child";
  for (RegView view : {RegView::k32, RegView::k64}) {
    std::unique_ptr<RegKey> key;
    ASSERT_TRUE(Sys().registry->CreateKey(RegRoot::kLocalMachine, child, view, &key).ok());
  }
  std::unique_ptr<RegKey> parent;
  ASSERT_TRUE(
      Sys()
          .registry->OpenKey(RegRoot::kLocalMachine, key_.path(), RegView::k32, true, &parent)
          .ok());
  ASSERT_TRUE(parent->DeleteSubKey(u"Child").ok());
  std::unique_ptr<RegKey> seen;
  EXPECT_EQ(Sys().registry->OpenKey(RegRoot::kLocalMachine, child, RegView::k32, false, &seen).code,
            kErrFileNotFound);
  EXPECT_TRUE(
      Sys().registry->OpenKey(RegRoot::kLocalMachine, child, RegView::k64, false, &seen).ok());
}

// This does not use the views fixture, so it also runs where there is only one view.
TEST(RegistryRootsTest, EveryRootOpens) {
  struct Case {
    RegRoot root;
    const char16_t* path;
  } cases[] = {
      {RegRoot::kLocalMachine, u"SOFTWARE"},
      {RegRoot::kCurrentUser, u"Software"},
      {RegRoot::kClassesRoot, u""},
      {RegRoot::kUsers, u".DEFAULT"},
  };
  for (const auto& c : cases) {
    std::unique_ptr<RegKey> key;
    EXPECT_TRUE(Sys().registry->OpenKey(c.root, c.path, RegView::kDefault, false, &key).ok())
        << static_cast<int>(c.root);
    u16string name;
    // Listing the first subkey shows that the handle works, and needs at least one subkey in each
    // place. The null test comes first because a failed open does not stop the loop.
    EXPECT_TRUE(key && key->EnumKey(0, &name).ok());
  }
}

}  // namespace
