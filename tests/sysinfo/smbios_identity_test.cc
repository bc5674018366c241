// Machine identity from fixture tables injected through the firmware seam:
// the same expectations hold on every backend.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kfpcore.h"
#include "support/smbios_builder.h"
#include "sysinfo/identity.h"

namespace {

using kfptest::FixtureFirmware;
using kfptest::ScopedFirmware;
using kfptest::SmbiosBuilder;

// Builds SMBIOS tables in memory and checks the MACHINE_IDENTITY that
// kfp::Sys_GetSystemInformation fills from them. A test puts a raw table, a WMI table or a device
// list into a FixtureFirmware, and a ScopedFirmware has to be alive while the read runs, because
// it puts that fixture in place. Counters such as wmi_calls are read from the fixture afterwards,
// and gtest builds a new one for each test. The later groups pass records to Sys_IsMakerMachine
// and run getmydevice against a fixture list of ACPI IDs.
const std::u16string kAcpi = u"\\\\.\\KMCACPI";

std::u16string Wide(const KFP_WCHAR* s) { return std::u16string(s); }

class SmbiosIdentity : public testing::Test {
 protected:
  // Reads the identity from `table` served by the firmware-table call.
  int Read(const SmbiosBuilder& table, MACHINE_IDENTITY* id) {
    // The table must be set before the read starts. The scoped object lives until the return value
    // has been computed, and firmware_ outlives it, so tests can still look at the counters.
    firmware_.raw_table = table.raw();
    ScopedFirmware scoped(&firmware_);
    return kfp::Sys_GetSystemInformation(id);
  }
  FixtureFirmware firmware_;
};

TEST_F(SmbiosIdentity, FillsTheRecordByteForByte) {
  SmbiosBuilder table;
  table.System("Kelo Computer Inc.   ", "QM20A  ", "SN-001 ")
      .Board("Kelo Board", "QM20A-MB", "BSN-9")
      .Enclosure(0x0D)
      .Bios("Kelo", "QM20A.105  ")  // type 0 after other structures
      .End();
  // With this device listed the read returns 1 and sets AcpiInterfacePresent; without it the read
  // returns -1, as the export test shows.
  firmware_.devices_present = {kAcpi};

  MACHINE_IDENTITY id;
  std::memset(&id, 0xAB, sizeof(id));  // everything must be rewritten
  EXPECT_EQ(Read(table, &id), 1);

  MACHINE_IDENTITY want;
  // The records are compared with memcmp, so padding and the bytes behind each terminator count
  // too. Clearing the whole expected record means the read must have replaced every 0xAB with zero
  // or with data.
  std::memset(&want, 0, sizeof(want));
  std::strcpy(want.SystemManufacturer, "Kelo Computer Inc.");
  std::strcpy(want.SystemSerialNumber, "SN-001");
  // The size of a literal includes its terminator: u"QM20A" is 6 units, 12 bytes. strcpy cannot be
  // used for these 16-bit fields.
  std::memcpy(want.Type1Model, u"QM20A", sizeof(u"QM20A"));
  std::strcpy(want.Type1ModelA, "QM20A");
  std::strcpy(want.BoardManufacturer, "Kelo Board");
  std::strcpy(want.BoardSerialNumber, "BSN-9");
  std::memcpy(want.Type2Model, u"QM20A-MB", sizeof(u"QM20A-MB"));
  std::strcpy(want.Type2ModelA, "QM20A-MB");
  std::memcpy(want.BiosVersion, u"QM20A.105", sizeof(u"QM20A.105"));
  want.AcpiInterfacePresent = 1;
  want.EnclosureKind = 1;
  EXPECT_EQ(std::memcmp(&id, &want, sizeof(id)), 0);
  // WMI is only the fallback, so a table from the firmware call must leave it untouched.
  EXPECT_EQ(firmware_.wmi_calls, 0);
  EXPECT_EQ(firmware_.opened, std::vector<std::u16string>{kAcpi});
}

TEST_F(SmbiosIdentity, ExportFillsTheCallersRecord) {
  SmbiosBuilder table;
  table.System("Kelo", "NB-1", "S").Enclosure(3).End();
  MACHINE_IDENTITY id = {};
  firmware_.raw_table = table.raw();
  ScopedFirmware scoped(&firmware_);
  EXPECT_EQ(GetSystemInformation(&id), -1);  // no ACPI device: -1, still nonzero
  EXPECT_STREQ(id.SystemManufacturer, "Kelo");
  EXPECT_EQ(Wide(id.Type1Model), u"NB-1");
  EXPECT_EQ(id.EnclosureKind, 2);
  EXPECT_EQ(id.AcpiInterfacePresent, 0u);
  // A null record gives 0, which keeps it apart from the 1 and -1 of a completed read.
  EXPECT_EQ(GetSystemInformation(nullptr), 0);
}

TEST_F(SmbiosIdentity, FirstSystemAndBoardWinLastBiosWins) {
  SmbiosBuilder table;
  table.Bios("V", "OLD")
      .System("First", "P1", "S1")
      .Board("BoardFirst", "B1", "BS1")
      .Enclosure(0x03)
      .System("Second", "P2", "S2")
      .Board("BoardSecond", "B2", "BS2")
      .Enclosure(0x0D)
      .Bios("V", "NEW")
      .End();
  MACHINE_IDENTITY id;
  Read(table, &id);
  EXPECT_STREQ(id.SystemManufacturer, "First");
  EXPECT_STREQ(id.Type1ModelA, "P1");
  EXPECT_STREQ(id.BoardManufacturer, "BoardFirst");
  EXPECT_STREQ(id.Type2ModelA, "B1");
  // The first enclosure counts as well: 0x03 gives 2, where the later 0x0D would have given 1.
  // Only the BIOS structure follows the opposite rule.
  EXPECT_EQ(id.EnclosureKind, 2);
  EXPECT_EQ(Wide(id.BiosVersion), u"NEW");
}

TEST_F(SmbiosIdentity, SerialStringNumberZeroLeavesTheSerialEmpty) {
  MACHINE_IDENTITY id;
  Read(SmbiosBuilder().System("Kelo", "P", "").Board("Kelo", "B", "").End(), &id);
  // The record was not initialised by the test, so the empty text here was written by the read
  // itself.
  EXPECT_STREQ(id.SystemSerialNumber, "");
  EXPECT_STREQ(id.BoardSerialNumber, "");
  EXPECT_STREQ(id.Type1ModelA, "P");
}

TEST_F(SmbiosIdentity, LongStringsAreCutToTheirFields) {
  std::string maker(300, 'M');
  std::string model = std::string(60, 'p') + "     Z";  // cut at 63, then trimmed
  std::string bios(200, 'b');
  MACHINE_IDENTITY id;
  Read(SmbiosBuilder()
           .System(maker, model, "s")
           .Board("b", std::string(70, 'q'), "")
           .Bios("v", bios)
           .End(),
       &id);
  EXPECT_EQ(std::string(id.SystemManufacturer), std::string(255, 'M'));
  EXPECT_EQ(std::string(id.Type1ModelA), std::string(60, 'p'));
  EXPECT_EQ(Wide(id.Type1Model), std::u16string(60, u'p'));
  EXPECT_EQ(std::string(id.Type2ModelA), std::string(63, 'q'));
  EXPECT_EQ(Wide(id.Type2Model), std::u16string(63, u'q'));
  EXPECT_EQ(Wide(id.BiosVersion), std::u16string(127, u'b'));
}

TEST_F(SmbiosIdentity, ModelFieldsHoldTheSameText) {
  // 0xE9 is e-acute in the ANSI code page of the test machines.
  MACHINE_IDENTITY id;
  // The blank after E9 ends the hexadecimal escape; a hex digit in that place would be taken into
  // the same character.
  Read(SmbiosBuilder().System("Kelo", "Caf\xE9 15", "").End(), &id);
  EXPECT_STREQ(id.Type1ModelA, "Caf\xE9 15");
  EXPECT_EQ(Wide(id.Type1Model), u"Caf\u00E9 15");
}

struct ChassisCase {
  uint8_t chassis;
  uint8_t kind;
};

// SmbiosIdentity already derives from testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class SmbiosEnclosure : public SmbiosIdentity, public testing::WithParamInterface<ChassisCase> {};

TEST_P(SmbiosEnclosure, ChassisTypeGivesTheKind) {
  MACHINE_IDENTITY id;
  // The second enclosure would give 2. The cases that expect 0 therefore prove that a first
  // enclosure of kind 0 is final and is not mistaken for a value still to be filled.
  Read(SmbiosBuilder().Enclosure(GetParam().chassis).Enclosure(0x03).End(), &id);
  EXPECT_EQ(id.EnclosureKind, GetParam().kind);
}

// The chassis-lock bit is not masked: 0x83 and 0x8D read as notebooks.
INSTANTIATE_TEST_SUITE_P(Smbios, SmbiosEnclosure,
                         testing::Values(ChassisCase{0x03, 2}, ChassisCase{0x0D, 1},
                                         ChassisCase{0x0A, 0}, ChassisCase{0x1F, 0},
                                         ChassisCase{0x83, 0}, ChassisCase{0x8D, 0},
                                         ChassisCase{0x00, 0}));

TEST_F(SmbiosIdentity, ShortEnclosureReadsAsNotebook) {
  MACHINE_IDENTITY id;
  // The single formatted byte sits at offset 4, behind the four-byte header. The chassis type
  // belongs at offset 5, past the end, and reads as 0.
  Read(SmbiosBuilder().Raw(3, {1}, {}).End(), &id);  // no chassis byte
  EXPECT_EQ(id.EnclosureKind, 0);
}

TEST_F(SmbiosIdentity, WmiFallbackWhenTheFirmwareCallGivesNothing) {
  // WMI answers with the bare structures, so table() is used here; raw() puts an eight-byte header
  // in front of them.
  firmware_.wmi_table = SmbiosBuilder().System("Kelo", "FromWmi", "").End().table();
  MACHINE_IDENTITY id;
  Read(SmbiosBuilder(), &id);  // empty raw table: the call fails
  EXPECT_EQ(firmware_.wmi_calls, 1);
  EXPECT_STREQ(id.Type1ModelA, "FromWmi");
}

TEST_F(SmbiosIdentity, HeaderOnlyAnswerFallsBackToWmi) {
  // Eight header bytes whose length field, bytes 4 to 7, is 0. The call did answer, but without a
  // structure the answer has to count as nothing.
  firmware_.raw_table = {0, 2, 4, 0, 0, 0, 0, 0};
  firmware_.wmi_table = SmbiosBuilder().System("Kelo", "W", "").table();
  ScopedFirmware scoped(&firmware_);
  MACHINE_IDENTITY id;
  kfp::Sys_GetSystemInformation(&id);
  EXPECT_EQ(firmware_.wmi_calls, 1);
  EXPECT_STREQ(id.Type1ModelA, "W");
}

TEST_F(SmbiosIdentity, HeaderLengthBoundsTheTable) {
  SmbiosBuilder first;
  first.System("Kelo", "P", "");
  // The board is added to a copy, so first still holds one structure and its size marks where the
  // second begins.
  std::vector<uint8_t> raw = SmbiosBuilder(first).Board("Board", "B", "").raw();
  // The header says the table holds only the first structure.
  uint32_t n = static_cast<uint32_t>(first.table().size());
  // The length is stored lowest byte first. It fits in 16 bits here, so the upper two bytes are
  // zero.
  raw[4] = static_cast<uint8_t>(n);
  raw[5] = static_cast<uint8_t>(n >> 8);
  raw[6] = raw[7] = 0;
  firmware_.raw_table = raw;
  ScopedFirmware scoped(&firmware_);
  MACHINE_IDENTITY id;
  kfp::Sys_GetSystemInformation(&id);
  EXPECT_STREQ(id.SystemManufacturer, "Kelo");
  EXPECT_STREQ(id.BoardManufacturer, "");
}

TEST_F(SmbiosIdentity, HeaderLengthBeyondTheAnswerTakesWhatIsThere) {
  std::vector<uint8_t> raw = SmbiosBuilder().System("Kelo", "P", "").raw();
  raw[7] = 0x7F;  // about two gigabytes
  firmware_.raw_table = raw;
  ScopedFirmware scoped(&firmware_);
  MACHINE_IDENTITY id;
  kfp::Sys_GetSystemInformation(&id);
  EXPECT_STREQ(id.SystemManufacturer, "Kelo");
}

TEST_F(SmbiosIdentity, NoTableAnywhereLeavesOnlyTheAcpiFlag) {
  firmware_.devices_present = {kAcpi};
  ScopedFirmware scoped(&firmware_);
  MACHINE_IDENTITY id;
  std::memset(&id, 0x5A, sizeof(id));
  // The result follows the ACPI device and not the table: it is 1 although no structure was found.
  // The comparison below shows that the 0x5A filling was still cleared.
  EXPECT_EQ(kfp::Sys_GetSystemInformation(&id), 1);
  MACHINE_IDENTITY want = {};
  want.AcpiInterfacePresent = 1;
  EXPECT_EQ(std::memcmp(&id, &want, sizeof(id)), 0);
  EXPECT_EQ(firmware_.wmi_calls, 1);
}

// ---- maker test --------------------------------------------------------

TEST(SmbiosMaker, SystemManufacturerIsUpperCasedInPlace) {
  MACHINE_IDENTITY id = {};
  std::strcpy(id.SystemManufacturer, "Kelo Computer");
  std::strcpy(id.BoardManufacturer, "kelo board");
  EXPECT_TRUE(kfp::Sys_IsMakerMachine(&id));
  EXPECT_STREQ(id.SystemManufacturer, "KELO COMPUTER");
  EXPECT_STREQ(id.BoardManufacturer, "kelo board");  // not tested, not changed
}

TEST(SmbiosMaker, BoardManufacturerDecidesWhenTheSystemFails) {
  MACHINE_IDENTITY id = {};
  std::strcpy(id.SystemManufacturer, "To be filled by O.E.M.");
  std::strcpy(id.BoardManufacturer, "the kelo co");
  // The system name is tried first and fails, so the board name is upper-cased and tested too. The
  // match may lie anywhere in the text, here in the middle.
  EXPECT_TRUE(kfp::Sys_IsMakerMachine(&id));
  EXPECT_STREQ(id.SystemManufacturer, "TO BE FILLED BY O.E.M.");
  EXPECT_STREQ(id.BoardManufacturer, "THE KELO CO");
}

TEST(SmbiosMaker, OtherMakersFail) {
  // Each entry is system and board name split at the bar. A lone bar makes both empty, and the
  // last entry shows that blanks or dashes inside the name prevent a match.
  for (const char* pair : {"Acme|Acme", "|", "Kel o|K-E-L-O"}) {
    std::string s(pair);
    MACHINE_IDENTITY id = {};
    std::strcpy(id.SystemManufacturer, s.substr(0, s.find('|')).c_str());
    std::strcpy(id.BoardManufacturer, s.substr(s.find('|') + 1).c_str());
    EXPECT_FALSE(kfp::Sys_IsMakerMachine(&id)) << pair;
  }
}

TEST_F(SmbiosIdentity, ManufacturerWithTrailingBlanksPassesTheMakerTest) {
  MACHINE_IDENTITY id;
  Read(SmbiosBuilder().System("Kelo   ", "P", "").End(), &id);
  EXPECT_STREQ(id.SystemManufacturer, "Kelo");
  EXPECT_TRUE(kfp::Sys_IsMakerMachine(&id));
  EXPECT_STREQ(id.SystemManufacturer, "KELO");
}

// ---- ACPI touchpad probe -----------------------------------------------

struct DeviceCase {
  const char* name;
  std::vector<std::u16string> ids;
  bool available;
  int result;
};

class SmbiosAcpiDevices : public testing::TestWithParam<DeviceCase> {};

TEST_P(SmbiosAcpiDevices, ProbeFindsEtd) {
  // This suite does not derive from SmbiosIdentity, so it needs a firmware object of its own,
  // declared before the scope that points to it.
  FixtureFirmware firmware;
  firmware.acpi_ids = GetParam().ids;
  firmware.acpi_set_available = GetParam().available;
  ScopedFirmware scoped(&firmware);
  EXPECT_EQ(kfp::getmydevice(), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(
    Smbios, SmbiosAcpiDevices,
    testing::Values(DeviceCase{"Match", {u"ACPI\\PNP0C0A\\1", u"ACPI\\ETD0108\\4&2F&0"}, true, 0},
                    DeviceCase{"CaseSensitive", {u"ACPI\\etd0108\\1"}, true, -1},
                    DeviceCase{"NoMatch", {u"ACPI\\PNP0303\\0", u"ACPI\\SYN1B7F\\0"}, true, -1},
                    DeviceCase{"Empty", {}, true, -1},
                    DeviceCase{"SetUnavailable", {u"ACPI\\ETD0108\\1"}, false, -1}),
    [](const testing::TestParamInfo<DeviceCase>& i) { return std::string(i.param.name); });

}  // namespace
