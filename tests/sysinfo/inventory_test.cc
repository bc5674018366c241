// Installed applications and hotfixes from the registry, on every backend:
// the machine image on posix, the real registry of the (64-bit) Wine prefix
// on win32. Entries carry a tag of their own; other entries of the machine
// are left out of every expectation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "state/module.h"
#include "base/text.h"
#include "diag/trace.h"
#include "kfpcore.h"
#include "platform/platform.h"
#include "platform/system.h"
#include "support/platform_scratch.h"
#include "support/library.h"
#include "support/seam.h"
#include "sysinfo/inventory.h"

namespace {

using namespace kfp;
using std::u16string;

// One registry value for Entry to write. The text is stored as UTF-16 under whatever type is
// given, so a test can pair a name with a wrong type.
struct Value {
  u16string name;
  uint32_t type;
  u16string text;
};

// The usual values of an installed entry. An empty version is still written as an empty string,
// which differs from having no DisplayVersion; an empty uninstall string is left out.
std::vector<Value> App(const u16string& name, const u16string& version,
                       const u16string& uninstall = u"") {
  std::vector<Value> v{{u"DisplayName", kRegSz, name}, {u"DisplayVersion", kRegSz, version}};
  if (!uninstall.empty()) v.push_back({u"UninstallString", kRegSz, uninstall});
  return v;
}

class FixedSystem : public SystemInfo {
 public:
  bool wow64 = true;
  bool IsWow64() override { return wow64; }
  // A system without the version routines.
  bool GetVersion(uint32_t*) override { return false; }
  bool GetProductInfo(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t*) override { return false; }
  bool GetNtVersionNumbers(uint32_t*, uint32_t*, uint32_t*) override { return false; }
  std::u16string SystemFolder() override { return {}; }
};

class InventoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tag_ = kfptest::UniqueName("kfpinv");
    platform_ = kfptest::CurrentPlatform();
    platform_.process = &rec_.process;
    scope_.Install(platform_);
  }
  void TearDown() override {
    for (const auto& made : made_)
      kfptest::DeleteKeyTree(RegRoot::kLocalMachine, made.first, made.second);
    scope_.Restore();
    kfptest::ResetModuleState();
  }

  // The two views are one on a 32-bit system: the tests that need both
  // skip there.
  bool HasTwoViews() { return DefaultPlatform().system->IsWow64(); }

  // Pretends the machine is (not) a 64-bit system, whatever it is.
  void Pretend64(bool wow64) {
    system_.wow64 = wow64;
    platform_.system = &system_;
    // Installed again because system_ was put in after SetUp had installed the platform.
    scope_.Install(platform_);
  }

  // Creates `root\<tag>-<sub>` (or `root\<tag>` for an empty sub) in `view`.
  u16string Entry(RegView view, const u16string& root, const u16string& sub,
                  const std::vector<Value>& values) {
    u16string path = root + u"\\" + Name(sub);
    std::unique_ptr<RegKey> key;
    EXPECT_TRUE(Sys().registry->CreateKey(RegRoot::kLocalMachine, path, view, &key).ok())
        << ToUtf8(path);
    if (!key) return path;
    const u16string top = root + u"\\" + Name(sub).substr(0, Name(sub).find(u'\\'));
    made_.push_back({top, view == RegView::k64 ? RegView::k64 : RegView::k32});
    for (const Value& v : values) {
      std::vector<uint8_t> bytes((v.text.size() + 1) * 2);
      std::memcpy(bytes.data(), v.text.c_str(), bytes.size());
      EXPECT_TRUE(key->SetValue(v.name, v.type, bytes.data(), bytes.size()).ok());
    }
    return path;
  }
  u16string Name(const u16string& sub) const { return sub.empty() ? tag_ : tag_ + u"-" + sub; }

  template <typename T>
  std::vector<T> Ours(const std::vector<T>& all) {
    // Copies the matching records in their original order, so tests can still check which view was
    // listed first.
    std::vector<T> out;
    for (const T& r : all) {
      if (u16string(r.RegistryKey).find(tag_) != u16string::npos) out.push_back(r);
    }
    return out;
  }

  // Narrow lines come before wide ones, so the result does not give the order in which they were
  // written.
  std::vector<u16string> Traces() {
    std::vector<u16string> out;
    for (const auto& l : rec_.process.narrow_lines) out.push_back(Widen(l.c_str()));
    for (const auto& l : rec_.process.wide_lines) out.push_back(l);
    return out;
  }
  // The whole line must match, prefix and newline included.
  bool Traced(const u16string& line) {
    for (const auto& l : Traces()) {
      if (l == u"<kfpcore> " + line) return true;
    }
    return false;
  }

  u16string tag_;
  kfptest::ScopedRecording rec_;
  Platform platform_;
  kfptest::FixturePlatform scope_;
  // Destroyed before scope_, being declared after it; the Restore in TearDown comes before both.
  FixedSystem system_;
  // Topmost key and view of each entry, for TearDown to delete.
  std::vector<std::pair<u16string, RegView>> made_;
};

const u16string kUninstall = kUninstallRoot;
const u16string kHotfix = kHotfixRoot;

TEST_F(InventoryTest, ListsApplicationsOfBothViewsWithThePresenceRules) {
  if (!HasTwoViews()) GTEST_SKIP() << "32-bit system: one registry view";
  const u16string both32 =
      Entry(RegView::k32, kUninstall, u"a-both", App(u"Both App", u"1.0", u"uninst32.exe"));
  const u16string both64 =
      Entry(RegView::k64, kUninstall, u"a-both", App(u"Both App", u"2.0", u"uninst64.exe"));
  Entry(RegView::k32, kUninstall, u"b-noversion", {{u"DisplayName", kRegSz, u"No Version"}});
  Entry(RegView::k32, kUninstall, u"c-emptyversion", App(u"Empty Version", u""));
  const u16string nouninst =
      Entry(RegView::k32, kUninstall, u"d-nouninstall", App(u"No Uninstall", u"3.1"));
  Entry(RegView::k32, kUninstall, u"e-expand",
        {{u"DisplayName", kRegExpandSz, u"Expand Name"}, {u"DisplayVersion", kRegSz, u"1"}});
  Entry(RegView::k32, kUninstall, u"f-toolong", App(u16string(100, u'n'), u"1"));
  const u16string longest =
      Entry(RegView::k32, kUninstall, u"g-longest", App(u16string(99, u'n'), u"1"));
  const u16string only64 = Entry(RegView::k64, kUninstall, u"h-only64", App(u"Only 64", u"6.4"));

  std::vector<INSTALLED_AP> all;
  EXPECT_EQ(kfp::EnumerateInstalledAP(&all), 1);
  std::vector<INSTALLED_AP> got = Ours(all);
  struct Want {
    u16string key, name, version, uninstall;
  } want[] = {
      {both32, u"Both App", u"1.0", u"uninst32.exe"},  // the default view first
      {nouninst, u"No Uninstall", u"3.1", u""},
      {longest, u16string(99, u'n'), u"1", u""},
      {both64, u"Both App", u"2.0", u"uninst64.exe"},  // then the 64-bit view
      {only64, u"Only 64", u"6.4", u""},
  };
  ASSERT_EQ(got.size(), sizeof(want) / sizeof(want[0]));
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(u16string(got[i].RegistryKey), want[i].key);
    EXPECT_EQ(u16string(got[i].DisplayName), want[i].name);
    EXPECT_EQ(u16string(got[i].DisplayVersion), want[i].version);
    EXPECT_EQ(u16string(got[i].UninstallString), want[i].uninstall);
  }
}

TEST_F(InventoryTest, ThirtyTwoBitSystemReadsOneView) {
  if (!HasTwoViews()) GTEST_SKIP() << "32-bit system: one registry view";
  const u16string in32 = Entry(RegView::k32, kUninstall, u"a", App(u"In 32", u"1"));
  Entry(RegView::k64, kUninstall, u"b", App(u"In 64", u"1"));
  const u16string hf32 = Entry(RegView::k32, kHotfix, u"a", App(u"Fix 32", u"1"));
  Entry(RegView::k64, kHotfix, u"b", App(u"Fix 64", u"1"));
  // Called after the entries exist in both views, so the 64-bit ones are really there and must be
  // passed over.
  Pretend64(false);

  std::vector<INSTALLED_AP> aps;
  kfp::EnumerateInstalledAP(&aps);
  ASSERT_EQ(Ours(aps).size(), 1u);
  EXPECT_EQ(u16string(Ours(aps)[0].RegistryKey), in32);
  std::vector<INSTALLED_HOTFIX> fixes;
  kfp::EnumerateInstalledHotfix(&fixes);
  ASSERT_EQ(Ours(fixes).size(), 1u);
  EXPECT_EQ(u16string(Ours(fixes)[0].RegistryKey), hf32);

  char16_t dest[64];
  // The lookup by name has to stay in the one view as well: "In 64" exists, but only where a
  // 32-bit system does not look.
  kfp::GetAPVersionStringFromUninstallKey(u"In 64", dest, 64);
  EXPECT_EQ(u16string(dest), u"");
}

TEST_F(InventoryTest, ListsHotfixesOfBothViews) {
  if (!HasTwoViews()) GTEST_SKIP() << "32-bit system: one registry view";
  const u16string a32 = Entry(RegView::k32, kHotfix, u"a", App(u"Fix A", u"1.2"));
  Entry(RegView::k32, kHotfix, u"b", {{u"DisplayVersion", kRegSz, u"1"}});  // no name
  Entry(RegView::k32, kHotfix, u"c",
        {{u"DisplayName", kRegSz, u"Fix C"}, {u"DisplayVersion", kRegDword, u"x"}});
  const u16string a64 = Entry(RegView::k64, kHotfix, u"a", App(u"Fix A", u"1.3"));
  std::vector<INSTALLED_HOTFIX> all(3);  // emptied first
  EXPECT_EQ(kfp::EnumerateInstalledHotfix(&all), 1);
  std::vector<INSTALLED_HOTFIX> got = Ours(all);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(u16string(got[0].RegistryKey), a32);
  EXPECT_EQ(u16string(got[0].DisplayVersion), u"1.2");
  EXPECT_EQ(u16string(got[1].RegistryKey), a64);
  EXPECT_EQ(u16string(got[1].DisplayName), u"Fix A");
  EXPECT_EQ(u16string(got[1].DisplayVersion), u"1.3");
}

TEST_F(InventoryTest, UninstallLookupTakesTheFirstEntryWithAVersion) {
  if (!HasTwoViews()) GTEST_SKIP() << "32-bit system: one registry view";
  const u16string dup = tag_ + u" Dup";
  const u16string split = tag_ + u" Split";
  const u16string twice = tag_ + u" Twice";
  Entry(RegView::k32, kUninstall, u"a", {{u"DisplayName", kRegSz, dup}});  // no version
  Entry(RegView::k32, kUninstall, u"b", App(dup, u""));                    // empty version
  Entry(RegView::k32, kUninstall, u"c", App(dup, u"2.0"));
  Entry(RegView::k32, kUninstall, u"d", App(dup, u"3.0"));
  Entry(RegView::k64, kUninstall, u"e", App(split, u"6.4"));
  Entry(RegView::k32, kUninstall, u"f", App(twice, u"3.2"));
  Entry(RegView::k64, kUninstall, u"f", App(twice, u"6.4"));
  Entry(RegView::k32, kUninstall, u"g", App(tag_ + u" Fits", u16string(31, u'9')));
  Entry(RegView::k32, kUninstall, u"h", App(tag_ + u" Too Long", u16string(32, u'9')));
  struct Case {
    u16string name, want;
  } cases[] = {
      {dup, u"2.0"},
      {ToUpper(dup), u"2.0"},  // names match without regard to case
      {split, u"6.4"},         // found in the 64-bit view
      {twice, u"3.2"},         // the default view decides
      {tag_ + u" Fits", u16string(31, u'9')},
      {tag_ + u" Too Long", u""},  // does not fit 64 bytes with its terminator
      {tag_ + u" Missing", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.name));
    char16_t dest[64];
    std::fill(std::begin(dest), std::end(dest), u'X');
    kfp::GetAPVersionStringFromUninstallKey(c.name.c_str(), dest, 64);
    EXPECT_EQ(u16string(dest), c.want);
    for (size_t i = c.want.size(); i < 32; ++i) EXPECT_EQ(dest[i], 0) << i;  // 64 bytes cleared
    EXPECT_EQ(dest[32], u'X');                                               // and no more
  }
}

TEST_F(InventoryTest, AssistantPaths) {
  if (!HasTwoViews()) GTEST_SKIP() << "32-bit system: one registry view";
  // Entry joins the tag and the sub name with a dash, so base + "-versions" is the path of the
  // keys made below.
  const u16string base = u"SOFTWARE\\kfptest\\" + tag_;
  // The highest version is neither the first nor the last one made, and a plain text comparison
  // would pick 1.0.9; 1.0.10 wins only if the parts are compared as numbers.
  for (const char16_t* v : {u"1.0.9", u"1.0.10", u"1.0.2"})
    Entry(RegView::k32, u"SOFTWARE\\kfptest", u"versions\\" + u16string(v), {});
  Entry(RegView::k32, u"SOFTWARE\\kfptest", u"withvalue", {{u"DisplayVersion", kRegSz, u"4.5.6"}});
  Entry(RegView::k64, u"SOFTWARE\\kfptest", u"keys64\\2.1", {});
  Entry(RegView::k64, u"SOFTWARE\\kfptest", u"value64", {{u"DisplayVersion", kRegSz, u"6.4"}});
  // This key also has an unnamed value, "def", which must not be returned for the path that ends
  // in a backslash.
  Entry(RegView::k32, u"SOFTWARE\\kfptest", u"values",
        {{u"Version", kRegSz, u"7.8"}, {u"Expand", kRegExpandSz, u"7.9"}, {u"", kRegSz, u"def"}});
  Entry(RegView::k64, u"SOFTWARE\\kfptest", u"values", {{u"Only64", kRegSz, u"6.4.1"}});
  // A path ending in a backslash names a key, whose highest sub-key or DisplayVersion is wanted;
  // otherwise the last part names a value. Both forms fall back to the 64-bit view.
  struct Case {
    u16string path, want;
  } cases[] = {
      {base + u"-versions\\", u"1.0.10"},  // hexadecimal parts: 10 > 9 > 2
      {base + u"-withvalue\\", u"4.5.6"},  // no sub-keys: the key's DisplayVersion
      {base + u"-keys64\\", u"2.1"},       // sub-keys only in the 64-bit view
      {base + u"-value64\\", u"6.4"},
      {base + u"-values\\Version", u"7.8"},
      {base + u"-values\\Expand", u""},  // not REG_SZ
      {base + u"-values\\Only64", u"6.4.1"},
      {base + u"-values\\", u""},  // neither sub-keys nor DisplayVersion
      {base + u"-missing\\Version", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.path));
    char16_t dest[64];
    std::fill(std::begin(dest), std::end(dest), u'X');
    kfp::GetAPVersionStringByAssistant(c.path.c_str(), dest, 64);
    EXPECT_EQ(u16string(dest), c.want);
  }
  kfp::GetAPVersionStringByAssistant(nullptr, nullptr, 64);  // both absent: nothing happens
  // Only the first unit is X and the size of 16 bytes is the true size of the array, so the
  // missing path is the sole reason for leaving it alone.
  char16_t dest[8] = {u'X'};
  kfp::GetAPVersionStringByAssistant(nullptr, dest, 16);
  EXPECT_EQ(dest[0], u'X');  // a missing path leaves the destination alone
}

TEST_F(InventoryTest, HotfixByNameOrPathGivesTheSameVersion) {
  if (!HasTwoViews()) GTEST_SKIP() << "32-bit system: one registry view";
  // No DisplayName here: this lookup needs just the version, unlike the hotfix list, which drops
  // entries without a name.
  Entry(RegView::k32, kHotfix, u"a", {{u"DisplayVersion", kRegSz, u"1.2.3"}});
  Entry(RegView::k32, kHotfix, u"b", {});  // no version: 64-bit view decides
  Entry(RegView::k64, kHotfix, u"b", {{u"DisplayVersion", kRegSz, u"6.4"}});
  // The same entry is asked for by bare key name, by full path and by a path in capitals, and has
  // to give one answer.
  struct Case {
    u16string name, want;
  } cases[] = {
      {Name(u"a"), u"1.2.3"},
      {kHotfix + u"\\" + Name(u"a"), u"1.2.3"},
      {ToUpper(kHotfix) + u"\\" + Name(u"a"), u"1.2.3"},
      {Name(u"b"), u"6.4"},
      {Name(u"missing"), u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.name));
    char16_t dest[64];
    std::fill(std::begin(dest), std::end(dest), u'X');
    kfp::GetHotfixVersionString(c.name.c_str(), dest, 64);
    EXPECT_EQ(u16string(dest), c.want);
  }
}

TEST_F(InventoryTest, TracesPerEntryOnlyWithTheEnumerationFlag) {
  // Uses the default view, so this test also runs where there is a single view.
  Entry(RegView::kDefault, kUninstall, u"a", App(u"Traced App", u"1.5", u"un.exe"));
  g_bDebugFile = 1;
  std::vector<INSTALLED_AP> list;
  kfp::EnumerateInstalledAP(&list);
  EXPECT_TRUE(Traced(u"Enumerate Installed AP\n"));
  // Checked before the enumeration flag is set, since the recorded lines are not cleared between
  // the calls.
  EXPECT_FALSE(Traced(u"\t Traced App, Version 1.5\n"));
  g_bEnumerateFile = 1;
  kfp::EnumerateInstalledAP(&list);
  EXPECT_TRUE(Traced(u"\t Traced App, Version 1.5\n"));
  EXPECT_TRUE(Traced(u"\t Uninstall string un.exe\n"));
  // The 64-bit pass is announced only where there is a second view to read.
  EXPECT_EQ(Traced(u"Enumerate Installed 64-bit AP\n"), HasTwoViews());
  ClearInstalledAPList(&list);
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(Traced(u"Clear Installed AP Information\n"));
  // Two blank records are enough: the test is about emptying the list and the trace line, not the
  // contents.
  std::vector<INSTALLED_HOTFIX> fixes(2);
  ClearInstalledHotfixList(&fixes);
  EXPECT_TRUE(fixes.empty());
  EXPECT_TRUE(Traced(u"Clear Installed Hotfix Information\n"));
}

// The exports of the shipped library hand the lists over in the caller's own
// array.
TEST_F(InventoryTest, ExportsFillTheCallersArray) {
  const u16string a = Entry(RegView::kDefault, kUninstall, u"a", App(u"Export A", u"1"));
  const u16string b = Entry(RegView::kDefault, kUninstall, u"b", App(u"Export B", u"2"));
  std::vector<INSTALLED_AP> core;
  kfp::EnumerateInstalledAP(&core);

  KfpList<INSTALLED_AP> list;
  EXPECT_EQ(KFP_CALL(kfptest::KfpLibrary::Shipped(), EnumerateInstalledAP)(list.list()), KFP_OK);
  ASSERT_EQ(list.size(), core.size());
  EXPECT_EQ(std::memcmp(list.begin(), core.data(), core.size() * sizeof(INSTALLED_AP)), 0);

  // A fixed buffer without a grow function takes what fits.
  INSTALLED_AP one[1];
  KFP_ARRAY fixed = {one, nullptr, nullptr, 7, 1, sizeof(INSTALLED_AP)};
  EXPECT_EQ(KFP_CALL(kfptest::KfpLibrary::Shipped(), EnumerateInstalledAP)(&fixed), KFP_OK);
  EXPECT_EQ(fixed.Count, core.empty() ? 0u : 1u);

  KFP_ARRAY wrong = {nullptr, nullptr, nullptr, 0, 0, sizeof(INSTALLED_HOTFIX)};
  EXPECT_EQ(KFP_CALL(kfptest::KfpLibrary::Shipped(), EnumerateInstalledAP)(&wrong),
            KFP_ERR_BAD_ARGUMENT);
  EXPECT_EQ(KFP_CALL(kfptest::KfpLibrary::Shipped(), EnumerateInstalledHotfix)(nullptr),
            KFP_ERR_BAD_ARGUMENT);

  KfpList<INSTALLED_HOTFIX> fixes;
  EXPECT_EQ(KFP_CALL(kfptest::KfpLibrary::Shipped(), EnumerateInstalledHotfix)(fixes.list()),
            KFP_OK);

  char16_t dest[64];
  KFP_CALL(kfptest::KfpLibrary::Shipped(), GetAPVersionStringFromUninstallKey)
  (u"Export B", dest, sizeof(dest));
  EXPECT_EQ(u16string(dest), u"2");
  Entry(RegView::kDefault, kHotfix, u"", {{u"DisplayVersion", kRegSz, u"9.1"}});
  KFP_CALL(kfptest::KfpLibrary::Shipped(), GetHotfixVersionString)
  (tag_.c_str(), dest, sizeof(dest));
  EXPECT_EQ(u16string(dest), u"9.1");
  KFP_CALL(kfptest::KfpLibrary::Shipped(), GetAPVersionStringByAssistant)
  ((kHotfix + u"\\" + tag_ + u"\\DisplayVersion").c_str(), dest, sizeof(dest));
  EXPECT_EQ(u16string(dest), u"9.1");
}

// A destination too small for one character is neither written nor read
// (a one-byte heap buffer: AddressSanitizer reports any read of a unit).
TEST_F(InventoryTest, ExportsLeaveADestinationBelowOneCharacterAlone) {
  // Both entries have a version to deliver, so an untouched byte means that the size was refused,
  // not that nothing was found.
  Entry(RegView::kDefault, kUninstall, u"a", App(u"Tiny App", u"1.0"));
  Entry(RegView::kDefault, kHotfix, u"", {{u"DisplayVersion", kRegSz, u"9.1"}});
  const u16string assistant = kHotfix + u"\\" + tag_ + u"\\DisplayVersion";
  for (uint32_t size : {0u, 1u}) {
    SCOPED_TRACE(size);
    std::unique_ptr<uint8_t[]> byte(new uint8_t[1]);
    byte[0] = 0xAB;
    // The block holds one byte, half a character; the pointer is just passed on and the test reads
    // the memory back as a byte.
    char16_t* dest = reinterpret_cast<char16_t*>(byte.get());
    ::GetAPVersionStringFromUninstallKey(u"Tiny App", dest, size);
    EXPECT_EQ(byte[0], 0xAB);
    ::GetHotfixVersionString(tag_.c_str(), dest, size);
    EXPECT_EQ(byte[0], 0xAB);
    ::GetAPVersionStringByAssistant(assistant.c_str(), dest, size);
    EXPECT_EQ(byte[0], 0xAB);
  }
  // One character: room for the terminator only.
  char16_t one[1] = {u'X'};
  ::GetHotfixVersionString(tag_.c_str(), one, sizeof(one));
  // The X gives way to the terminator: with room for one unit the result is an empty string.
  EXPECT_EQ(one[0], 0);
  // With enough room the same lookup gives 9.1, which shows that the entry was readable all along.
  char16_t dest[64];
  ::GetHotfixVersionString(tag_.c_str(), dest, sizeof(dest));
  EXPECT_EQ(u16string(dest), u"9.1");
}

}  // namespace
