// The SMBIOS walk on well-formed and broken tables. Every table is copied
// into a heap block of its exact size, so that the sanitizer sees any read
// past the end.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/smbios_builder.h"
#include "sysinfo/identity.h"
#include "sysinfo/smbios.h"

namespace {

using kfp::SmbiosEnd;
using kfptest::SmbiosBuilder;

// Runs kfp::SmbiosWalker over sound and damaged tables and checks which structures it gives and
// why it stops. Walk collects the type and first string of each structure, then the end reason,
// into one WalkResult that the tests compare. The last tests read single offsets and string
// numbers, and pass a damaged table through Sys_ReadSmbiosStructures to see what reaches the
// identity.
struct WalkResult {
  std::vector<int> types;
  std::vector<std::string> first_strings;  // string 1 of each structure
  SmbiosEnd end;
};

WalkResult Walk(const std::vector<uint8_t>& bytes) {
  // An empty table still gets a one-byte block, but the walker is then given a null pointer with
  // size 0, so that input is covered too.
  std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() ? bytes.size() : 1]);
  if (!bytes.empty()) std::memcpy(exact.get(), bytes.data(), bytes.size());
  WalkResult r;
  kfp::SmbiosWalker walker(bytes.empty() ? nullptr : exact.get(), bytes.size());
  kfp::SmbiosStructure s;
  while (walker.Next(&s)) {
    r.types.push_back(s.type);
    r.first_strings.push_back(s.String(1));
  }
  // Calling Next again after the end must neither restart the walk nor give another structure. The
  // end reason is read after this extra call, so it has to survive it.
  EXPECT_FALSE(walker.Next(&s)) << "the walk must stay ended";
  r.end = walker.end();
  return r;
}

std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(SmbiosWalk, WellFormedTableEndsAtType127) {
  auto table = SmbiosBuilder()
                   .System("Kelo", "P1", "S1")
                   .Bios("Vendor", "1.0")
                   .End()
                   .Board("After", "End", "")  // never reached
                   .table();
  WalkResult r = Walk(table);
  // The type 127 structure ends the walk and is not given to the caller itself.
  EXPECT_EQ(r.types, (std::vector<int>{1, 0}));
  EXPECT_EQ(r.first_strings, (std::vector<std::string>{"Kelo", "Vendor"}));
  EXPECT_EQ(r.end, SmbiosEnd::kEndOfTable);
}

TEST(SmbiosWalk, StructureWithoutStringsIsFollowedByTheNext) {
  // A structure without strings is still closed by two NUL bytes. The walk must step over both, or
  // the board would be read from the wrong position.
  WalkResult r = Walk(SmbiosBuilder().Enclosure(3).Board("B", "", "").table());
  EXPECT_EQ(r.types, (std::vector<int>{3, 2}));
  EXPECT_EQ(r.first_strings[0], "");
  // Running out exactly behind a complete structure is a normal end, even without a type 127.
  EXPECT_EQ(r.end, SmbiosEnd::kEndOfData);
}

struct BrokenCase {
  const char* name;
  std::vector<uint8_t> bytes;
  std::vector<int> types;  // structures the walk still gives
  std::vector<std::string> first_strings;
  SmbiosEnd end;
};

class SmbiosWalkBroken : public testing::TestWithParam<BrokenCase> {};

TEST_P(SmbiosWalkBroken, StopsInsideTheData) {
  const BrokenCase& c = GetParam();
  WalkResult r = Walk(c.bytes);
  EXPECT_EQ(r.types, c.types);
  EXPECT_EQ(r.first_strings, c.first_strings);
  EXPECT_EQ(r.end, c.end);
}

// A sound type 1 structure to put in front of a damaged one, showing that what came before the
// damage is still given.
const std::vector<uint8_t> kGoodSystem = SmbiosBuilder().System("M", "P", "S").table();

INSTANTIATE_TEST_SUITE_P(
    Smbios, SmbiosWalkBroken,
    testing::Values(
        BrokenCase{"ZeroLength", {}, {}, {}, SmbiosEnd::kEndOfData},
        BrokenCase{"LengthRunsPastEnd", {1, 0x1B, 0, 0, 1, 2, 3}, {}, {}, SmbiosEnd::kMalformed},
        BrokenCase{"LengthRunsPastEndAfterGood",
                   Concat(kGoodSystem, {2, 0xFF, 1, 0, 0, 0}),
                   {1},
                   {"M"},
                   SmbiosEnd::kMalformed},
        BrokenCase{"LengthBelowFour", {1, 3, 0, 0, 0, 0}, {}, {}, SmbiosEnd::kMalformed},
        BrokenCase{"LengthZero", {0, 0, 0, 0, 0, 0, 0, 0}, {}, {}, SmbiosEnd::kMalformed},
        BrokenCase{
            "HeaderCutShort", Concat(kGoodSystem, {1, 0x1B}), {1}, {"M"}, SmbiosEnd::kMalformed},
        BrokenCase{"NoDoubleNul",
                   {1, 4, 0, 0, 'A', 'b', 'c', 0, 'D', 'e'},
                   {1},
                   {"Abc"},
                   SmbiosEnd::kMalformed},
        BrokenCase{"NoDoubleNulUnterminatedFirst",
                   {1, 4, 0, 0, 'X', 'y'},
                   {1},
                   {"Xy"},
                   SmbiosEnd::kMalformed},
        BrokenCase{"FormattedAreaEndsTheData", {1, 4, 0, 0}, {1}, {""}, SmbiosEnd::kMalformed},
        BrokenCase{"SingleNulAtEnd", {1, 4, 0, 0, 0}, {1}, {""}, SmbiosEnd::kMalformed}),
    [](const testing::TestParamInfo<BrokenCase>& i) { return std::string(i.param.name); });

TEST(SmbiosWalk, StringNumbersBeyondTheStringsReadEmpty) {
  // Manufacturer names string 5, product string 0, serial string 255; only
  // one string exists.
  std::vector<uint8_t> formatted(0x1B - 4, 0);
  // Index 0 here is offset 4 of the structure, because the four header bytes are not part of this
  // vector; index 3 is therefore offset 7.
  formatted[0] = 5;
  formatted[1] = 0;
  formatted[3] = 255;
  auto table = SmbiosBuilder().Raw(1, formatted, {"Only"}).table();
  std::unique_ptr<uint8_t[]> exact(new uint8_t[table.size()]);
  std::memcpy(exact.get(), table.data(), table.size());
  kfp::SmbiosWalker walker(exact.get(), table.size());
  kfp::SmbiosStructure s;
  ASSERT_TRUE(walker.Next(&s));
  // String numbers count from 1. Number 5, number 0 and number 255 all lead to empty text, since
  // the structure has one string.
  EXPECT_EQ(s.StringAt(4), "");
  EXPECT_EQ(s.StringAt(5), "");
  EXPECT_EQ(s.StringAt(7), "");
  EXPECT_EQ(s.String(1), "Only");
  EXPECT_EQ(s.String(2), "");
  // Offsets beyond the formatted area read as string 0.
  EXPECT_EQ(s.Byte(200), 0);
}

TEST(SmbiosWalk, BrokenTablesLeaveTheIdentityReadable) {
  // A type 1 structure whose strings never end, at the very end of the data.
  std::vector<uint8_t> bytes = {1, 8, 0, 0, 1, 2, 0, 0, 'K', 'e', 'l', 'o', 0, 'Z', 'X'};
  std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size()]);
  std::memcpy(exact.get(), bytes.data(), bytes.size());
  MACHINE_IDENTITY id = {};
  // Offset 4 names string 1, "Kelo". Offset 5 names string 2, "ZX", which ends with the block
  // instead of a NUL. The serial number at offset 7 is 0, so that field stays empty.
  kfp::Sys_ReadSmbiosStructures(exact.get(), bytes.size(), &id);
  EXPECT_STREQ(id.SystemManufacturer, "Kelo");
  EXPECT_STREQ(id.Type1ModelA, "ZX");
  EXPECT_STREQ(id.SystemSerialNumber, "");
}

}  // namespace
