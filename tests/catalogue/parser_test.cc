// The index document parser on this platform's XML DOM.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "state/module.h"
#include "catalogue/catalogue_state.h"
#include "catalogue/catalogue_test_env.h"

namespace kfptest {
namespace {

using kfp::UpdateItemList;

// Adds nothing to CatalogueTest but a suite name of its own. The tests build a document from small
// pieces, parse it, and then look at the records, the module state and the recorded trace. Item
// supplies this OS and a valid signature unless told otherwise, so a test spells out just the part
// it is about.
class ParserTest : public CatalogueTest {};

// Gives the attribute alone, so that callers can put others before or after it; the parser cares
// about the order.
std::string Named(const char* model) { return std::string("name=\"") + model + "\""; }

TEST_F(ParserTest, EveryItemElementFillsItsField) {
  std::string sig = HexSig(512, 9);
  std::string body =
      Element("TYPE", "Driver") + Element("version", " 1.2\t") + Element("size", "4096") +
      Element("zip-path", "pkg/a.zip") + Element("zip-hash", HexSig(64)) +
      Element("path", "C:\\KELO\\a") + Element("assistant", "SOFTWARE\\A\\") +
      Element("execute", "setup.exe /s") + Element("uninstall", "un.exe /q") +
      Element("pre-patch", "pre.bat") + Element("post-patch", "post.bat") + Element("index", "42") +
      Element("reboot", "1") + Element("reboot_uninstall", "2") + Element("reboot_prepatch", "1") +
      Element("reboot_postpatch", "0") + Element("downgradable", "1") + Element("severity", "257") +
      Element("release-date", "3000000000") + Element("unknown", "ignored") +
      "<hwid version=\"5.1\" DATE=\"03/04/2021\"> PCI\\VEN_8086&amp;DEV_1 </hwid>"
      "<hwid>USB\\VID_1</hwid>" +
      Element("Pack-Sig", sig);
  UpdateItemList list = Parse(Catalogue(Item("Audio Driver", body, "", false)));
  ASSERT_EQ(list.size(), 0u);  // no os: not this OS
  list = Parse(Catalogue(Item("Audio Driver", body, kCatOsName, false)));
  ASSERT_EQ(list.size(), 1u);
  const kfp::UPDATE_ITEM& it = list[0];
  EXPECT_EQ(it.Type, KFP_TYPE_DRIVER);
  EXPECT_EQ(std::u16string(it.wszTitle), u"Audio Driver");
  EXPECT_EQ(std::u16string(it.wszVersion), u"1.2");
  EXPECT_EQ(it.Size, 4096u);
  EXPECT_EQ(std::u16string(it.wszZipPath), u"pkg/a.zip");
  EXPECT_EQ(std::u16string(it.wszZipHash), U(HexSig(64)));
  EXPECT_EQ(std::u16string(it.wszDestPath), u"C:\\KELO\\a");
  EXPECT_EQ(std::u16string(it.wszAssistant), u"SOFTWARE\\A\\");
  EXPECT_EQ(std::u16string(it.wszInstall), u"setup.exe /s");
  EXPECT_EQ(std::u16string(it.wszUninstall), u"un.exe /q");
  EXPECT_EQ(std::u16string(it.wszPrepatch), u"pre.bat");
  EXPECT_EQ(std::u16string(it.wszPostpatch), u"post.bat");
  EXPECT_EQ(it.Index, 42u);
  EXPECT_EQ(it.RebootAfterInstall, 1);
  EXPECT_EQ(it.RebootAfterUninstall, 0);
  EXPECT_EQ(it.RebootAfterPrepatch, 1);
  EXPECT_EQ(it.RebootAfterPostpatch, 0);
  EXPECT_EQ(it.Downgradable, 1);
  EXPECT_EQ(it.Severity, 1);  // low 8 bits of 257
  EXPECT_EQ(it.ReleaseDate, 3000000000u);
  ASSERT_EQ(it.HwIds.size(), 2u);
  EXPECT_EQ(std::u16string(it.HwIds[0].HardwareID), u"PCI\\VEN_8086&DEV_1");
  EXPECT_EQ(std::u16string(it.HwIds[0].DriverVersion), u"5.1");
  EXPECT_EQ(std::u16string(it.HwIds[0].DriverDate), u"03/04/2021");
  EXPECT_EQ(std::u16string(it.HwIds[1].HardwareID), u"USB\\VID_1");
  EXPECT_EQ(it.HwIds[1].DriverVersion[0], 0);
  // First character of each pair is the high nibble.
  auto nib = [&](size_t i) {
    char c = sig[i];
    return c <= '9' ? c - '0' : c - 'a' + 10;
  };
  for (size_t i = 0; i < 256; ++i) ASSERT_EQ(it.PackSig[i], nib(2 * i) * 16 + nib(2 * i + 1));
  EXPECT_TRUE(HasW(u"Upgrade item in all OS, name=Audio Driver, version=1.2"));
  EXPECT_TRUE(Has("wszItemOS = Win10(64), wszOS = Win10(64)"));
  EXPECT_TRUE(HasW(u"Upgrade item in this OS, name=Audio Driver, version=1.2"));
  EXPECT_EQ(env_.last_mode, 1);
}

TEST_F(ParserTest, FieldLimitsCutTexts) {
  std::string longer(2000, 'x');
  UpdateItemList list = Parse(Catalogue(
      Item(std::string(150, 't'), Element("version", longer) + Element("execute", longer) +
                                      Element("path", longer) + Element("zip-path", longer) +
                                      "<hwid version=\"" + longer + "\" date=\"" + longer + "\">" +
                                      longer + "</hwid>" + "<description l_id=\"1041\" title=\"" +
                                      longer + "\">" + std::string(5000, 'd') + "</description>")));
  ASSERT_EQ(list.size(), 1u);
  const kfp::UPDATE_ITEM& it = list[0];
  EXPECT_EQ(kfp::StrLen(it.wszTitle), 99u);
  EXPECT_EQ(kfp::StrLen(it.wszVersion), 99u);
  EXPECT_EQ(kfp::StrLen(it.wszInstall), 255u);
  EXPECT_EQ(kfp::StrLen(it.wszDestPath), 1023u);
  EXPECT_EQ(kfp::StrLen(it.wszZipPath), 511u);
  EXPECT_EQ(kfp::StrLen(it.wszFriendlyTitle), 99u);
  EXPECT_EQ(kfp::StrLen(it.wszDescription), 4095u);
  EXPECT_EQ(kfp::StrLen(it.HwIds[0].HardwareID), 255u);
  EXPECT_EQ(kfp::StrLen(it.HwIds[0].DriverVersion), 99u);
  EXPECT_EQ(kfp::StrLen(it.HwIds[0].DriverDate), 29u);
}

// One root element and the number expected in the "Failed" trace line.
struct RootCase {
  const char* label;
  std::string document;
  int error;  // 0: parsed
};

TEST_F(ParserTest, RootChecksEndWithTheirErrorNumber) {
  const std::string item = Item("A", "");
  const RootCase cases[] = {
      {"capital Product", "<Product " + Named(kCatType1Model) + ">" + item + "</Product>", 3},
      {"no attributes", "<product>" + item + "</product>", 5},
      {"first attribute Name",
       "<product Name=\"" + std::string(kCatType1Model) + "\">" + item + "</product>", 6},
      {"name second", "<product rt=\"1\" " + Named(kCatType1Model) + ">" + item + "</product>", 6},
      {"other model", Catalogue(item, Named("KM-16")), 7},
      {"model differs in case", Catalogue(item, Named("km-15 pro")), 7},
      {"no children", "<product " + Named(kCatType1Model) + "/>", 8},
      {"white space only", "<product " + Named(kCatType1Model) + ">\n  \n</product>", 8},
      {"not well-formed", "<product " + Named(kCatType1Model) + ">" + item, 2},
      {"empty file", "", 2},
      {"Type1 model", Catalogue(item), 0},
  };
  for (const RootCase& c : cases) {
    SCOPED_TRACE(c.label);
    rec_.process.narrow_lines.clear();
    UpdateItemList list = Parse(c.document);
    EXPECT_EQ(list.size(), c.error == 0 ? 1u : 0u);
    for (int e = 1; e <= 8; ++e) {
      EXPECT_EQ(Has("ParsingUpdateItem - Failed: " + std::to_string(e) + "\n"), e == c.error);
    }
  }
}

TEST_F(ParserTest, LoadErrorIsTracedWithItsDetail) {
  // The item is still open when the product end tag comes, so the document is not well-formed.
  Parse("<product " + Named(kCatType1Model) + ">\n<item a=\"1\">\n</product>\n");
  bool traced = false;
  for (const std::string& line : rec_.process.narrow_lines) {
    // rfind with position 0 tests for a prefix. The error code behind it comes from the XML reader
    // and is left open.
    if (line.rfind("<kfpcore> ParsingUpdateItem - XML Parsing Error 0x", 0) == 0) traced = true;
  }
  EXPECT_TRUE(traced);
  bool reason = false;
  // The reason is traced as wide text, hence the second search in the other list.
  for (const std::u16string& line : rec_.process.wide_lines) {
    if (line.rfind(u"<kfpcore> ParsingUpdateItem - Reason : ", 0) == 0) reason = true;
  }
  EXPECT_TRUE(reason);
}

TEST_F(ParserTest, ErrorKeepsItemsAcceptedBefore) {
  // The walk over the items of a loaded document never fails half-way,
  // but a document error after earlier parses leaves their items alone.
  UpdateItemList list = Parse(Catalogue(Item("A", "")));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(kfp::ParsingUpdateItem(Write("<product").c_str(), &list, 1, &hotfixes_,
                                   kfp::g_MachineIdentity, nullptr),
            KFP_OK);
  EXPECT_EQ(list.size(), 1u);
}

TEST_F(ParserTest, MissingArgumentsAndMissingFile) {
  UpdateItemList list;
  std::u16string missing = folder_ / u"none.idx";
  EXPECT_EQ(kfp::ParsingUpdateItem(missing.c_str(), &list, 1, &hotfixes_, kfp::g_MachineIdentity,
                                   nullptr),
            KFP_ERR_GENERAL);
  EXPECT_EQ(kfp::ParsingUpdateItem(nullptr, &list, 1, &hotfixes_, kfp::g_MachineIdentity, nullptr),
            KFP_ERR_GENERAL);
  std::u16string path = Write(Catalogue(Item("A", "")));
  EXPECT_EQ(
      kfp::ParsingUpdateItem(path.c_str(), nullptr, 1, &hotfixes_, kfp::g_MachineIdentity, nullptr),
      KFP_ERR_GENERAL);
  EXPECT_EQ(
      kfp::ParseUpdateItemFile(path.c_str(), nullptr, &list, 1, kfp::g_MachineIdentity, nullptr),
      KFP_ERR_GENERAL);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(
      kfp::ParseUpdateItemFile(missing.c_str(), u"M", &list, 1, kfp::g_MachineIdentity, nullptr),
      KFP_ERR_GENERAL);
}

// Once a document matches the Type2 model, that name replaces the Type1 model in its wide and
// narrow forms and the global model name. Later parses in the same process then compare against
// it, so a test that needs both models must set them again.
TEST_F(ParserTest, Type2DocumentMakesType2TheModel) {
  UpdateItemList list = Parse(Catalogue(Item("A", "") + Item("B", ""), Named(kCatType2Model)));
  EXPECT_EQ(list.size(), 2u);
  EXPECT_TRUE(Has("[3.5.5] use Type2\n"));
  EXPECT_TRUE(Has("[3.5.3] Copy model name from type 2 to type1\n"));
  EXPECT_EQ(std::u16string(kfp::g_MachineIdentity.Type1Model), U(kCatType2Model));
  EXPECT_EQ(std::string(kfp::g_MachineIdentity.Type1ModelA), kCatType2Model);
  EXPECT_EQ(std::u16string(kfp::g_wszModelName), U(kCatType2Model));
  EXPECT_EQ(std::u16string(kfp::g_MachineIdentity.Type2Model), U(kCatType2Model));
}

// When both names are equal the match counts as Type1, and there is nothing to copy.
TEST_F(ParserTest, SameModelsCopyNothing) {
  SetModels("KM-7", "KM-7");
  EXPECT_EQ(Parse(Catalogue(Item("A", ""), Named("KM-7"))).size(), 1u);
  EXPECT_FALSE(Has("[3.5.5] use Type2\n"));
}

// An os list, the item's type, and whether the item is expected to be taken.
struct OsCase {
  const char* os_list;
  const char* type;
  bool taken;
};

// The list is split at commas, and each name is trimmed and compared as a whole without case.
// "Win10" and "Win10(64)x" therefore both fail against Win10(64). An empty list matches no OS, but
// BIOS items, in any spelling of the type, are taken regardless.
TEST_F(ParserTest, OsListAgainstTheCatalogueOsName) {
  const OsCase cases[] = {
      {"win10(64), Win8_1(64)", "driver", true},
      {"Win8_1(64) ,  WIN10(64) ", "AP", true},
      {"\tWin10(64)\t", "AP", true},
      {"Win10", "driver", false},
      {"Win10(64)x", "driver", false},
      {"", "driver", false},
      {",,", "driver", false},
      {"", "BIOS", true},  // BIOS items ignore the list
      {"Win7", "bios", true},
  };
  for (const OsCase& c : cases) {
    SCOPED_TRACE(c.os_list);
    UpdateItemList list = Parse(Catalogue(Item("I", Element("type", c.type), c.os_list)));
    EXPECT_EQ(list.size(), c.taken ? 1u : 0u);
  }
  // Dropped for its OS without a drop trace.
  rec_.process.wide_lines.clear();
  Parse(Catalogue(Item("Old", "", "Win7")));
  // An item for another OS goes without this line, whereas one dropped later, for its signature,
  // still gets it.
  EXPECT_FALSE(HasW(u"Upgrade item in this OS, name=Old, version="));
}

// It is the presence of opt as second attribute that switches the OS test off, not its value: "0"
// and an empty text work as well as "1". With rt in that place the OS test stays on, and the value
// is stored even though no item is taken.
TEST_F(ParserTest, OptTakesEveryOsAndRtIsKept) {
  std::string items = Item("A", "", "Win7") + Item("B", "", "");
  EXPECT_EQ(Parse(Catalogue(items, Named(kCatType1Model) + " opt=\"0\"")).size(), 2u);
  EXPECT_EQ(Parse(Catalogue(items, Named(kCatType1Model) + " OPT=\"\"")).size(), 2u);
  // opt as a third attribute counts for nothing.
  EXPECT_EQ(Parse(Catalogue(items, Named(kCatType1Model) + " opt=\"1\" x=\"1\"")).size(), 0u);
  // Cleared first, so that the text found below can only come from this document.
  memset(kfp::g_wszIndexRT, 0, sizeof kfp::g_wszIndexRT);
  EXPECT_EQ(Parse(Catalogue(items, Named(kCatType1Model) + " rt=\"2024-05-01\"")).size(), 0u);
  EXPECT_EQ(std::u16string(kfp::g_wszIndexRT), u"2024-05-01");
  Parse(Catalogue(items, Named(kCatType1Model) + " rt=\"" + std::string(200, '9') + "\""));
  // A long rt is cut: 200 characters become 127.
  EXPECT_EQ(kfp::StrLen(kfp::g_wszIndexRT), 127u);
}

// The descriptions of one item, the UI language set for the parse, and the title and text that
// should win.
struct DescriptionCase {
  const char* label;
  std::string descriptions;
  uint16_t ui;
  const char16_t* title;
  const char16_t* text;
};

std::string Desc(const char* lang, const char* title, const char* text) {
  return std::string("<description l_id=\"") + lang + "\" title=\"" + title + "\">" + text +
         "</description>";
}

TEST_F(ParserTest, LanguageChoiceOfDescriptions) {
  const DescriptionCase cases[] = {
      {"1033 then 1041", Desc("1033", "En", "english") + Desc("1041", "Ja", "japanese"), 1041,
       u"Ja", u"japanese"},
      {"1041 then 1033", Desc("1041", "Ja", "japanese") + Desc("1033", "En", "english"), 1041,
       u"Ja", u"japanese"},
      {"English only", Desc("1033", "En", "english") + Desc("1036", "Fr", "french"), 1041, u"En",
       u"english"},
      {"first English wins", Desc("1033", "En1", "one") + Desc("1033", "En2", "two"), 1041, u"En1",
       u"one"},
      {"last UI language wins", Desc("1041", "J1", "one") + Desc("1041", "J2", "two"), 1041, u"J2",
       u"two"},
      {"English UI", Desc("1033", "En1", "one") + Desc("1033", "En2", "two"), 1033, u"En2", u"two"},
      {"no match", Desc("1036", "Fr", "french"), 1041, u"", u""},
      {"one attribute", "<description l_id=\"1041\">text</description>", 1041, u"", u"text"},
  };
  for (const DescriptionCase& c : cases) {
    SCOPED_TRACE(c.label);
    env_.language = c.ui;
    UpdateItemList list = Parse(Catalogue(Item("D", c.descriptions)));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(std::u16string(list[0].wszFriendlyTitle), c.title);
    EXPECT_EQ(std::u16string(list[0].wszDescription), c.text);
  }
}

TEST_F(ParserTest, PackageSignatureRules) {
  std::string upper = HexSig(512);
  for (char& ch : upper) ch = static_cast<char>(toupper(ch));
  std::string nonhex = HexSig(510) + "zz";
  UpdateItemList list = Parse(
      Catalogue(Item("Short", Element("pack-sig", HexSig(511)), kCatOsName, false) +
                Item("None", "", kCatOsName, false) +
                Item("NonHex", Element("pack-sig", nonhex), kCatOsName, false) +
                Item("Upper", Element("pack-sig", upper), kCatOsName, false) +
                Item("BadThenGood", Element("pack-sig", "00") + Element("pack-sig", HexSig(512)),
                     kCatOsName, false) +
                Item("Empty", "<pack-sig></pack-sig>", kCatOsName, false)));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(std::u16string(list[0].wszTitle), u"Upper");
  EXPECT_EQ(std::u16string(list[1].wszTitle), u"BadThenGood");
  EXPECT_TRUE(HasW(u"Short has bad pack-sig!"));
  EXPECT_TRUE(HasW(u"None doesn't have pack-sig tag!"));
  EXPECT_TRUE(HasW(u"NonHex has bad pack-sig!"));
  EXPECT_TRUE(HasW(u"Empty has bad pack-sig!"));
  for (const char16_t* t : {u"Short", u"None", u"Upper"}) {
    EXPECT_TRUE(HasW(std::u16string(u"Upgrade item in this OS, name=") + t + u", version="));
  }
}

// Unlike a bad signature, a bad hash does not drop the item; the field is left empty.
TEST_F(ParserTest, ZipHashOfOtherLengthIsLeftEmpty) {
  UpdateItemList list = Parse(Catalogue(Item("H", Element("zip-hash", HexSig(63))) +
                                        Item("G", Element("zip-hash", HexSig(64)))));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].wszZipHash[0], 0);
  // The length is traced in bytes: 63 characters of 2 bytes make 126.
  EXPECT_TRUE(Has("wszHash: bad length = 126"));
  EXPECT_EQ(kfp::StrLen(list[1].wszZipHash), 64u);
}

// The region and country elements of one item, and whether it should be taken.
struct LocaleCase {
  const char* label;
  std::string elements;
  bool taken;
};

TEST_F(ParserTest, RegionAndCountryTests) {
  SetLocale(1041, 122);
  const LocaleCase cases[] = {
      {"foreign region only", Element("region", "1033,2052"), false},
      {"empty region", Element("region", ""), true},
      {"blank region", Element("region", "  "), true},
      {"region of this locale", Element("region", "1033, 1041"), true},
      {"country of this nation", Element("countrycode", "244,122"), true},
      {"foreign country", Element("countrycode", "244"), false},
      {"last element decides", Element("region", "1033") + Element("countrycode", "122"), true},
      {"last element decides 2", Element("countrycode", "122") + Element("region", "1033"), false},
      {"empty country keeps region", Element("region", "1033") + Element("countrycode", ""), false},
  };
  for (const LocaleCase& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Parse(Catalogue(Item("R", c.elements))).size(), c.taken ? 1u : 0u);
  }
  EXPECT_TRUE(Has("region = 1033,2052, len = 9"));
  EXPECT_TRUE(Has("LCID = 1041"));
  EXPECT_TRUE(Has("token = 2052"));
  EXPECT_TRUE(Has("countrycode = 244,122, len = 7"));
  EXPECT_TRUE(Has("geoId = 122"));
  EXPECT_TRUE(Has("Ignore item R, because it is not in the required locale"));
  // The locale test only applies to items of this OS.
  rec_.process.narrow_lines.clear();
  Parse(Catalogue(Item("R", Element("region", "1033"), "Win7")));
  EXPECT_FALSE(Has("Ignore item R, because it is not in the required locale"));
}

TEST_F(ParserTest, DependenceList) {
  struct {
    const char* text;
    std::vector<uint32_t> want;
  } cases[] = {
      {"12, 15,3", {12, 15, 3, 0}}, {"7", {7, 0}}, {"", {0}},
      {"12,,3", {12, 3, 0}},  // empty tokens are skipped
      {",4, ,5,", {4, 5, 0}},       {",,", {0}},   {"x,9", {0, 9, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    UpdateItemList list = Parse(Catalogue(Item("D", Element("dependence", c.text))));
    ASSERT_EQ(list.size(), 1u);
    for (size_t i = 0; i < c.want.size(); ++i) EXPECT_EQ(list[0].Dependence[i], c.want[i]);
  }
  std::string many;
  for (int i = 1; i <= 120; ++i) many += std::to_string(i) + ",";
  UpdateItemList list = Parse(Catalogue(Item("D", Element("dependence", many))));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Dependence[99], 100u);  // the record's 100 slots, rest dropped
}

TEST_F(ParserTest, NumbersReadAsTheCLibraryDoes) {
  UpdateItemList list = Parse(
      Catalogue(Item("N", Element("size", "12abc") + Element("index", "abc") +
                              Element("release-date", "99999999999") + Element("reboot", " 1 "))));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Size, 12u);
  EXPECT_EQ(list[0].Index, 0u);
  EXPECT_EQ(list[0].ReleaseDate, 0xFFFFFFFFu);
  EXPECT_EQ(list[0].RebootAfterInstall, 1);
}

// The mark needs the value 1; a 2 leaves SpecialItem2 at 0.
TEST_F(ParserTest, SeverityReminderMarksSpecialItem2) {
  UpdateItemList list = Parse(Catalogue(Item("S", Element("severity_reminder", "1")) +
                                        Item("T", Element("severity_reminder", "2"))));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].SpecialItem2, 1u);
  EXPECT_EQ(list[0].SeverityReminder, 1);
  EXPECT_EQ(list[1].SpecialItem2, 0u);
  EXPECT_TRUE(HasW(u"[3.4.4] Severity reminder field is set for S"));
}

TEST_F(ParserTest, OnlyChildElementsWithChildNodesAreItems) {
  std::string doc =
      "<?xml version=\"1.0\"?>\n<!-- header -->\n<product " + Named(kCatType1Model) +
      ">\n  <!-- a comment -->\n  <empty name=\"E\"/>\n  <item name=\"Blank\">  </item>\n"
      "  stray text\n  <?pi data?>\n" +
      Item("A", "<!-- inside -->") + "  <anything name=\"B\"><os>Win10(64)</os><pack-sig>" +
      HexSig(512) +
      "</pack-sig></anything>\n"
      "  <item><os>Win10(64)</os><pack-sig>" +
      HexSig(512) +
      "</pack-sig></item>\n"
      "</product>\n";
  UpdateItemList list = Parse(doc);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(std::u16string(list[0].wszTitle), u"A");
  EXPECT_EQ(std::u16string(list[1].wszTitle), u"B");
  EXPECT_EQ(list[2].wszTitle[0], 0);  // no attribute: empty key name
}

TEST_F(ParserTest, Utf16DocumentReadsTheSame) {
  std::string utf8 = Catalogue(Item("Caf\xC3\xA9", Element("version", "2.0")));
  std::u16string text = U(utf8);
  size_t decl = text.find(u"utf-8");
  text.replace(decl, 5, u"UTF-16");
  std::string bytes = "\xFF\xFE";
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  kfp::UpdateItemList list;
  ASSERT_EQ(kfp::ParsingUpdateItem(Write(bytes, u"u16.xml").c_str(), &list, 1, &hotfixes_,
                                   kfp::g_MachineIdentity, nullptr),
            KFP_OK);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(std::u16string(list[0].wszTitle), u"Caf\u00E9");
  EXPECT_EQ(std::u16string(list[0].wszVersion), u"2.0");
}

TEST_F(ParserTest, WrapperParsesOnItsThreadAndPublishesHotfixes) {
  std::u16string path =
      Write(Catalogue(Item("HF-1", Element("version", "1.5") + Element("type", "Hotfix")) +
                      Item("HF-2", Element("type", "patch") + Element("version", "2.0")) +
                      Item("HF-3", Element("version", "3.0") + Element("type", "Hotfix"), "Win7") +
                      Item("DRV", Element("type", "driver"))));
  UpdateItemList list;
  EXPECT_EQ(kfp::ParseUpdateItemFile(path.c_str(), u"KM-15 Pro", &list, 0, kfp::g_MachineIdentity,
                                     nullptr),
            KFP_OK);
  EXPECT_EQ(env_.last_mode, 0);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].Type, KFP_TYPE_HOTFIX);
  EXPECT_TRUE(HasW(u"ParsingUpdateItem, file: " + path + u", product: KM-15 Pro\n"));
  {
    std::lock_guard<std::mutex> hold(kfp::CatalogueLock());
    const auto& hf = kfp::CatalogueHotfixList();
    ASSERT_EQ(hf.size(), 3u);  // the Win7 one too: before the acceptance tests
    EXPECT_EQ(std::u16string(hf[0].RegistryKey), u"HF-1");
    EXPECT_EQ(std::u16string(hf[0].DisplayVersion), u"1.5");
    EXPECT_EQ(hf[0].DisplayName[0], 0);
    EXPECT_EQ(std::u16string(hf[1].RegistryKey), u"HF-2");
    EXPECT_EQ(hf[1].DisplayVersion[0], 0);  // version came after type
    EXPECT_EQ(std::u16string(hf[2].DisplayVersion), u"3.0");
  }
  // A catalogue without hotfixes leaves the published list as it was.
  UpdateItemList other;
  EXPECT_EQ(kfp::ParseUpdateItemFile(Write(Catalogue(Item("X", ""))).c_str(), u"KM", &other, 1,
                                     kfp::g_MachineIdentity, nullptr),
            KFP_OK);
  EXPECT_EQ(other.size(), 1u);
  std::lock_guard<std::mutex> hold(kfp::CatalogueLock());
  EXPECT_EQ(kfp::CatalogueHotfixList().size(), 3u);
}

TEST_F(ParserTest, DefaultEnvironmentAsksThePlatformLocale) {
  SetLocale(0x804, 45);
  kfp::DefaultCatalogueEnvironment machine;
  EXPECT_EQ(machine.SystemLocale(), 0x804u);
  EXPECT_EQ(machine.UserNation(), 45u);
}

// The parsed item keeps all 130 ids, but the fixed record ends earlier. The ids that do not fit
// must be left out without disturbing the rest of the record, which the title check at the end
// covers.
TEST_F(ParserTest, HardwareIdsBeyondTheRecordSlots) {
  std::string ids;
  for (int i = 0; i < 130; ++i) ids += "<hwid>PCI\\VEN_" + std::to_string(i) + "</hwid>";
  UpdateItemList list = Parse(Catalogue(Item("Many", Element("type", "driver") + ids)));
  ASSERT_EQ(list.size(), 1u);
  ASSERT_EQ(list[0].HwIds.size(), 130u);
  // FillinUpgradableItems gets a bare pointer, so the caller has to provide a record for each item
  // beforehand; here that is one.
  std::vector<SWITEM> records(1);
  EXPECT_EQ(kfp::FillinUpgradableItems(list, records.data()), 1u);
  EXPECT_EQ(std::u16string(records[0].HWID[127]), u"PCI\\VEN_127");
  EXPECT_EQ(std::u16string(records[0].Title), u"Many");
}

}  // namespace
}  // namespace kfptest
