// Registry services: keys, values, enumeration and the two views.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/platform_scratch.h"

namespace {

using namespace kfp;

// Tests the registry service on keys below a scratch key in the local machine hive: values and
// their types, names, listing, deletion, access rights, and the 32-bit and 64-bit views. A test
// usually creates a key through the fixture, closes or keeps it, and then opens the same place by
// another spelling, view or parent to see what was stored. Strings are stored as raw UTF-16 with
// their terminating null, so a text of n units takes (n + 1) * 2 bytes.
std::vector<uint8_t> Sz(const std::u16string& s) {
  std::vector<uint8_t> out((s.size() + 1) * 2);
  std::memcpy(out.data(), s.c_str(), out.size());
  return out;
}

class RegistryTest : public ::testing::Test {
 protected:
  Registry* reg() { return Sys().registry; }
  // Missing parents on the way are created too. On failure the error is recorded and the key is
  // returned as CreateKey left it, so callers assert on it before use.
  std::unique_ptr<RegKey> Create(const std::u16string& sub, RegView view = RegView::k64) {
    std::unique_ptr<RegKey> key;
    EXPECT_TRUE(reg()->CreateKey(RegRoot::kLocalMachine, key_.path() + sub, view, &key).ok());
    return key;
  }
  // Opens without write access; a test that has to write uses Create or OpenSubKey with true.
  SysError Open(const std::u16string& path, RegView view, std::unique_ptr<RegKey>* key) {
    return reg()->OpenKey(RegRoot::kLocalMachine, path, view, false, key);
  }
  kfptest::ScratchKey key_;
};

TEST_F(RegistryTest, ValuesRoundTripWithTypeAndBytes) {
  auto key = Create(u"\\Values");
  ASSERT_TRUE(key);
  // Four different bytes show the order: the value is stored low byte first and reads back as 4,
  // 3, 2, 1.
  uint32_t dword = 0x01020304;
  std::vector<uint8_t> sz = Sz(u"text é");
  const uint8_t blob[] = {0, 1, 2, 0xFF};
  ASSERT_TRUE(key->SetValue(u"Count", kRegDword, &dword, sizeof dword).ok());
  ASSERT_TRUE(key->SetValue(u"Name", kRegSz, sz.data(), sz.size()).ok());
  // The empty name is the key's default value, and it is stored and queried like a named one.
  ASSERT_TRUE(key->SetValue(u"", kRegBinary, blob, sizeof blob).ok());
  // A null pointer is fine with length 0; the value then exists with no data, unlike a missing
  // one.
  ASSERT_TRUE(key->SetValue(u"Empty", kRegBinary, nullptr, 0).ok());

  uint32_t type = 0;
  std::vector<uint8_t> data;
  ASSERT_TRUE(key->QueryValue(u"Count", &type, &data).ok());
  EXPECT_EQ(type, kRegDword);
  EXPECT_EQ(data, std::vector<uint8_t>({4, 3, 2, 1}));
  ASSERT_TRUE(key->QueryValue(u"Name", &type, &data).ok());
  EXPECT_EQ(type, kRegSz);
  EXPECT_EQ(data, sz);
  ASSERT_TRUE(key->QueryValue(u"", &type, &data).ok());
  EXPECT_EQ(type, kRegBinary);
  EXPECT_EQ(data, std::vector<uint8_t>(blob, blob + sizeof blob));
  ASSERT_TRUE(key->QueryValue(u"Empty", &type, &data).ok());
  EXPECT_TRUE(data.empty());
  EXPECT_EQ(key->QueryValue(u"Missing", &type, &data).code, kErrFileNotFound);

  ASSERT_TRUE(key->DeleteValue(u"count").ok());  // any case
  EXPECT_EQ(key->QueryValue(u"Count", &type, &data).code, kErrFileNotFound);
  EXPECT_EQ(key->DeleteValue(u"Count").code, kErrFileNotFound);
}

TEST_F(RegistryTest, NamesMatchWithoutRegardToCaseAndKeepTheirSpelling) {
  auto key = Create(u"\\MixedCase\\Child");
  ASSERT_TRUE(key);
  uint32_t one = 1, two = 2;
  ASSERT_TRUE(key->SetValue(u"ValueName", kRegDword, &one, 4).ok());
  // The second write replaces the data but not the name: below, the data is 2, the listed name is
  // still ValueName, and index 1 is already past the end.
  ASSERT_TRUE(key->SetValue(u"VALUENAME", kRegDword, &two, 4).ok());  // the same value

  std::unique_ptr<RegKey> again;
  ASSERT_TRUE(Open(key_.path() + u"\\mixedcase\\CHILD", RegView::k64, &again).ok());
  uint32_t type = 0;
  std::vector<uint8_t> data;
  ASSERT_TRUE(again->QueryValue(u"valuename", &type, &data).ok());
  EXPECT_EQ(data, std::vector<uint8_t>({2, 0, 0, 0}));
  std::u16string name;
  ASSERT_TRUE(again->EnumValue(0, &name, &type).ok());
  EXPECT_EQ(name, u"ValueName");
  EXPECT_EQ(again->EnumValue(1, &name, &type).code, kErrNoMoreItems);

  std::unique_ptr<RegKey> parent;
  ASSERT_TRUE(Open(key_.path(), RegView::k64, &parent).ok());
  // Creating the child also made MixedCase, the only sub-key here, so index 0 must be it.
  ASSERT_TRUE(parent->EnumKey(0, &name).ok());
  EXPECT_EQ(name, u"MixedCase");
}

TEST_F(RegistryTest, EnumerationListsEveryKeyAndValueOnce) {
  auto key = Create(u"\\Enum");
  ASSERT_TRUE(key);
  const std::u16string names[] = {u"beta", u"Alpha", u"gamma"};
  for (const auto& n : names) {
    std::unique_ptr<RegKey> sub;
    ASSERT_TRUE(
        reg()
            ->CreateKey(RegRoot::kLocalMachine, key_.path() + u"\\Enum\\" + n, RegView::k64, &sub)
            .ok());
    // The value takes the sub-key's name, so one expected list serves both listings and shows that
    // keys and values are kept apart.
    uint32_t v = 7;
    ASSERT_TRUE(key->SetValue(n, kRegDword, &v, 4).ok());
  }
  std::vector<std::u16string> keys, values;
  std::u16string name;
  uint32_t type = 0;
  // Indexes run from 0 until the first call that fails.
  for (uint32_t i = 0; key->EnumKey(i, &name).ok(); ++i) keys.push_back(name);
  for (uint32_t i = 0; key->EnumValue(i, &name, &type).ok(); ++i) {
    values.push_back(name);
    EXPECT_EQ(type, kRegDword);
  }
  std::vector<std::u16string> expected = {u"Alpha", u"beta", u"gamma"};
  // The listing order is not part of the test, so both results and the expected names are sorted
  // the same way before they are compared.
  std::sort(keys.begin(), keys.end());
  std::sort(values.begin(), values.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(values, expected);
  EXPECT_EQ(key->EnumKey(3, &name).code, kErrNoMoreItems);
}

TEST_F(RegistryTest, OpenMissingKeyAndDeleteSubKeys) {
  std::unique_ptr<RegKey> key;
  EXPECT_EQ(Open(key_.path() + u"\\Nope", RegView::k64, &key).code, kErrFileNotFound);
  EXPECT_FALSE(key);

  auto parent = Create(u"\\Tree");
  // This creates Child as well, which the deletions below rely on.
  auto child = Create(u"\\Tree\\Child\\Grandchild");
  ASSERT_TRUE(parent && child);
  // Closed first, so that the refusal below comes from the sub-key and not from an open handle.
  child.reset();
  EXPECT_EQ(parent->DeleteSubKey(u"Child").code, kErrAccessDenied);  // has a sub-key
  // A path of several parts deletes only its last key; Child itself remains.
  EXPECT_TRUE(parent->DeleteSubKey(u"Child\\Grandchild").ok());
  uint32_t v = 1;
  std::unique_ptr<RegKey> c;
  ASSERT_TRUE(
      reg()
          ->CreateKey(RegRoot::kLocalMachine, key_.path() + u"\\Tree\\Child", RegView::k64, &c)
          .ok());
  ASSERT_TRUE(c->SetValue(u"v", kRegDword, &v, 4).ok());  // values do not keep a key
  // The handle is released before the deletion so that the key is really gone for the checks after
  // it.
  c.reset();
  EXPECT_TRUE(parent->DeleteSubKey(u"CHILD").ok());
  EXPECT_EQ(parent->DeleteSubKey(u"Child").code, kErrFileNotFound);
  EXPECT_EQ(Open(key_.path() + u"\\Tree\\Child", RegView::k64, &key).code, kErrFileNotFound);
}

TEST_F(RegistryTest, ReadOnlyKeyRefusesWrites) {
  // The returned key is dropped at once, which closes it; only its existence matters for the
  // read-only open.
  Create(u"\\Ro");
  std::unique_ptr<RegKey> key;
  ASSERT_TRUE(Open(key_.path() + u"\\Ro", RegView::k64, &key).ok());
  uint32_t v = 1;
  EXPECT_EQ(key->SetValue(u"v", kRegDword, &v, 4).code, kErrAccessDenied);
}

// A 32-bit process's SOFTWARE writes land under Wow6432Node on a 64-bit
// system: invisible in the 64-bit view, visible under Wow6432Node.
TEST_F(RegistryTest, ThirtyTwoBitViewOfSoftwareIsWow6432Node) {
  // The default view has to act as the 32-bit one, so both run through the same steps under names
  // of their own.
  for (RegView view : {RegView::k32, RegView::kDefault}) {
    SCOPED_TRACE(view == RegView::k32 ? "k32" : "kDefault");
    std::u16string sub = view == RegView::k32 ? u"\\V32" : u"\\VDefault";
    auto key = Create(sub, view);
    ASSERT_TRUE(key);
    uint32_t v = 32;
    ASSERT_TRUE(key->SetValue(u"Bits", kRegDword, &v, 4).ok());

    std::unique_ptr<RegKey> seen;
    EXPECT_EQ(Open(key_.path() + sub, RegView::k64, &seen).code, kErrFileNotFound);
    // The 64-bit view reaches the key only by its real path, with Wow6432Node spelled out.
    ASSERT_TRUE(
        Open(u"SOFTWARE\\Wow6432Node\\kfptest\\" + key_.name() + sub, RegView::k64, &seen).ok());
    uint32_t type = 0;
    std::vector<uint8_t> data;
    EXPECT_TRUE(seen->QueryValue(u"Bits", &type, &data).ok());
    ASSERT_TRUE(Open(key_.path() + sub, RegView::k32, &seen).ok());
    EXPECT_TRUE(seen->QueryValue(u"bits", &type, &data).ok());
    // Naming Wow6432Node in the 32-bit view is not redirected twice.
    EXPECT_TRUE(
        Open(u"SOFTWARE\\Wow6432Node\\kfptest\\" + key_.name() + sub, RegView::k32, &seen).ok());
  }
  // And a 64-bit write stays out of the 32-bit view.
  auto key = Create(u"\\V64", RegView::k64);
  // The key exists at the same path in the other view, so a lookup that ignored the view would
  // find it.
  std::unique_ptr<RegKey> seen;
  EXPECT_EQ(Open(key_.path() + u"\\V64", RegView::k32, &seen).code, kErrFileNotFound);
}

// Sub-keys open relative to an open key, in its view, as their full path
// opens from the root.
TEST_F(RegistryTest, SubKeysOpenRelativeToAnOpenKey) {
  for (RegView view : {RegView::k32, RegView::k64}) {
    SCOPED_TRACE(view == RegView::k32 ? "k32" : "k64");
    auto child = Create(u"\\Rel\\Child", view);
    ASSERT_TRUE(child);
    // The data names the view. In the second pass both views hold this path, so opening the wrong
    // one would give 32 where 64 is expected.
    uint32_t v = view == RegView::k32 ? 32 : 64;
    ASSERT_TRUE(child->SetValue(u"Bits", kRegDword, &v, 4).ok());
    std::unique_ptr<RegKey> parent, sub;
    ASSERT_TRUE(Open(key_.path() + u"\\Rel", view, &parent).ok());
    uint32_t type = 0;
    std::vector<uint8_t> data;
    ASSERT_TRUE(parent->OpenSubKey(u"CHILD", false, &sub).ok());  // without regard to case
    ASSERT_TRUE(sub->QueryValue(u"bits", &type, &data).ok());
    EXPECT_EQ(data, std::vector<uint8_t>({static_cast<uint8_t>(v), 0, 0, 0}));
    EXPECT_EQ(sub->SetValue(u"x", kRegDword, &v, 4).code, kErrAccessDenied);  // read-only
    EXPECT_EQ(parent->OpenSubKey(u"Missing", false, &sub).code, kErrFileNotFound);
    // sub held an open key before the failed call, so the failure must have emptied it.
    EXPECT_FALSE(sub);
    // After a listing, the listed name opens the listed key.
    std::u16string name;
    ASSERT_TRUE(parent->EnumKey(0, &name).ok());
    EXPECT_EQ(name, u"Child");
    // Opened with write access this time, so the write refused above now succeeds.
    ASSERT_TRUE(parent->OpenSubKey(name, true, &sub).ok());
    EXPECT_TRUE(sub->SetValue(u"x", kRegDword, &v, 4).ok());
    // From the hive's root the view's redirection applies.
    std::unique_ptr<RegKey> hive;
    // An empty path opens the root of the hive itself.
    ASSERT_TRUE(Open(u"", view, &hive).ok());
    ASSERT_TRUE(hive->OpenSubKey(key_.path() + u"\\Rel\\Child", false, &sub).ok());
    ASSERT_TRUE(sub->QueryValue(u"Bits", &type, &data).ok());
    EXPECT_EQ(data[0], static_cast<uint8_t>(v));
  }
}

}  // namespace
