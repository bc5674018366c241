// With the trace off the parser reads the document as it streams in; the
// items, the hotfix list and the module state come out as with the trace
// on, where the whole tree is loaded first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "state/module.h"
#include "catalogue/catalogue_state.h"
#include "catalogue/catalogue_test_env.h"

namespace kfptest {
namespace {

using kfp::UpdateItemList;

// Every field of every record as one text.
std::u16string Describe(const UpdateItemList& list) {
  std::u16string s;
  auto num = [&s](uint64_t v) { s += kfp::Widen(std::to_string(v).c_str()) + u","; };
  for (const kfp::UPDATE_ITEM& it : list) {
    num(it.Type), num(it.Severity), num(it.SeverityReminder);
    for (const char16_t* t :
         {it.wszTitle.c_str(), it.wszFriendlyTitle.c_str(), it.wszVersion.c_str(),
          it.wszDescription.c_str(), it.wszZipPath.c_str(), it.wszAssistant.c_str(),
          it.wszDestPath.c_str(), it.wszInstall.c_str(), it.wszUninstall.c_str(),
          it.wszPrepatch.c_str(), it.wszPostpatch.c_str(), it.wszZipHash.c_str()})
      s += std::u16string(t) + u"|";
    num(it.SpecialItem), num(it.SpecialItem2), num(it.ReleaseDate), num(it.Size), num(it.Index);
    for (uint32_t d : it.Dependence) num(d);
    num(it.RebootAfterInstall), num(it.RebootAfterUninstall), num(it.RebootAfterPrepatch);
    num(it.RebootAfterPostpatch), num(it.Downgradable);
    for (uint8_t b : it.PackSig) num(b);
    for (const kfp::ItemHwid& h : it.HwIds)
      s += h.HardwareID.str() + u"/" + h.DriverVersion.str() + u"/" + h.DriverDate.str() + u";";
    s += u"\n";
  }
  return s;
}

std::u16string DescribeHotfixes(const std::vector<INSTALLED_HOTFIX>& list) {
  std::u16string s;
  for (const INSTALLED_HOTFIX& h : list)
    s += std::u16string(h.RegistryKey) + u"=" + h.DisplayVersion + u";";
  return s;
}

// Run parses one document in one of the two modes from a fixed starting state, and ExpectSame
// compares the outcomes of both modes.
class ParserStreamTest : public CatalogueTest {
 protected:
  // What a parse leaves behind: the records and hotfix entries as text, the root's rt value, and
  // whether the Type2 model matched.
  struct Outcome {
    std::u16string items, hotfixes, rt;
    bool board = false;
  };
  Outcome Run(const std::string& document, bool trace, size_t before = 0) {
    kfp::g_bDebugFile = trace ? 1 : 0;
    // A parse of a Type2 document overwrites the Type1 model, so both models are set again before
    // each run; otherwise the second run would start from another machine identity.
    SetModels(kCatType1Model, kCatType2Model);
    kfp::g_wszIndexRT[0] = 0;
    UpdateItemList list(before);
    // The blank entry makes it visible whether the parser clears the hotfix list: left alone, it
    // would read as "=;".
    hotfixes_.assign(1, INSTALLED_HOTFIX{});
    bool board = false;
    // KFP_OK is expected for broken documents and wrong roots as well, so the outcome has to be
    // judged by the lists and the module state.
    EXPECT_EQ(kfp::ParsingUpdateItem(Write(document).c_str(), &list, 1, &hotfixes_,
                                     kfp::g_MachineIdentity, &board),
              KFP_OK);
    // The switch picks the parser's reading mode, so it is put back on for whatever follows.
    kfp::g_bDebugFile = 1;
    return {Describe(list), DescribeHotfixes(hotfixes_), kfp::g_wszIndexRT, board};
  }
  // This shows that the modes agree, not that the result is right; an error common to both would
  // pass. Fixed values have to be checked separately, as the Type2 case does.
  void ExpectSame(const std::string& document, size_t before = 0) {
    Outcome on = Run(document, true, before), off = Run(document, false, before);
    EXPECT_EQ(off.items, on.items);
    EXPECT_EQ(off.hotfixes, on.hotfixes);
    EXPECT_EQ(off.board, on.board);
    EXPECT_EQ(off.rt, on.rt);
  }
};

TEST_F(ParserStreamTest, SameResultAsTheLoadedTree) {
  const std::string sig = HexSig(512, 3);
  std::string items;
  items += Item("Audio", Element("version", "1.2") + Element("type", "driver") +
                             "<description l_id=\"1033\" title=\"Sound\">text</description>"
                             "<hwid version=\"5\" date=\"01/02/2020\">PCI\\A</hwid>" +
                             Element("dependence", "4, 5,6") + Element("severity_reminder", "1"));
  items += Item("Fix", Element("version", "7") + Element("type", "QFE"));  // hotfix entry
  items += Item("Foreign", Element("region", "9999"));                     // wrong locale
  items += Item("OtherOs", "", "Win7(32)");                                // wrong OS
  items += Item("NoSig", Element("version", "1"), kCatOsName, false);      // no pack-sig
  items += Item("BadSig", Element("pack-sig", "12"), kCatOsName, false);
  items += "<!-- between --><empty/>";
  items += Item("Bios", Element("type", "BIOS"), "", true);
  items +=
      Item("Last", Element("zip-hash", HexSig(64)) + Element("pack-sig", sig), kCatOsName, false);
  ExpectSame(Catalogue(items));
  ExpectSame(Catalogue(items), 2);  // appended after the caller's records
  // The Type2 model, "opt" and "rt" on the root.
  std::string type2 =
      "<product name=\"" + std::string(kCatType2Model) + "\" rt=\"2024\">" + items + "</product>";
  Outcome t = Run(type2, false);
  EXPECT_TRUE(t.board);
  EXPECT_EQ(t.rt, u"2024");
  ExpectSame(type2);
  ExpectSame("<product name=\"" + std::string(kCatType1Model) + "\" opt=\"1\">" + items +
             "</product>");
  // Root errors: no items, no hotfix entries.
  ExpectSame("<product name=\"Other\">" + items + "</product>");
  ExpectSame("<product name=\"" + std::string(kCatType1Model) + "\"></product>");
}

TEST_F(ParserStreamTest, DocumentThatBreaksLateChangesNothing) {
  // Good items, a hotfix and a Type2 root, then a broken end.
  std::string broken = "<product name=\"" + std::string(kCatType2Model) + "\" rt=\"9\">" +
                       Item("A", "") + Item("Fix", Element("type", "QFE")) + "<item x=\"1\"><v>";
  // When streaming, the parser meets the Type2 root, a good item and a hotfix before it reaches
  // the break. None of these may take effect until the end of the document has been read.
  Outcome off = Run(broken, false, 1);
  Outcome on = Run(broken, true, 1);
  EXPECT_EQ(off.items, on.items);
  EXPECT_EQ(off.items, Describe(UpdateItemList(1)));  // only the caller's record
  // The blank entry that Run put in is gone and the hotfix read before the break is not there
  // either.
  EXPECT_EQ(off.hotfixes, DescribeHotfixes({}));
  EXPECT_FALSE(off.board);
  EXPECT_EQ(off.rt, u"");
  EXPECT_FALSE(on.board);
}

}  // namespace
}  // namespace kfptest
