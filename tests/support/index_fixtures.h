// The index fixtures, made by the maker's publishing tool (kfp-publish
// fixtures): a maker folder, the library settings file for its keys,
// signed containers (good and damaged), enciphered index files, a signed
// package and ZIP archives (good and hostile). Natively the tool runs at
// the first call; the Windows tree has them from its build (a host build of
// the tool writes <build>/index-fixtures).
#ifndef KFP_TESTS_SUPPORT_INDEX_FIXTURES_H_
#define KFP_TESTS_SUPPORT_INDEX_FIXTURES_H_

#include <string>

#include "kfpcore.h"

namespace kfptest {

// The maker's notebook the index tests run as (Wine's firmware strings are
// empty): Set() writes its models into the machine identity, the identity
// of before comes back at destruction.
class TestIdentity {
 public:
  TestIdentity();
  ~TestIdentity();
  TestIdentity(const TestIdentity&) = delete;
  TestIdentity& operator=(const TestIdentity&) = delete;
  // Type 1 and type 2 models; `bios` when given; everything else empty.
  // `model_name`: the model name a successful IsSupported leaves, type 1.
  void Set(const char16_t* type1, const char16_t* type2, const char16_t* bios = nullptr,
           bool model_name = false);

 private:
  MACHINE_IDENTITY saved_;
};

// Windows path of the fixture folder, without a trailing backslash; empty
// when the fixtures could not be made (IndexFixturesWhy() says why).
const std::u16string& IndexFixtures();
const std::string& IndexFixturesWhy();
// IndexFixtures() + "\" + name.
std::u16string IndexFixture(const char* name);
// Makes the fixture settings file the library's settings in force.
void UseFixtureSettings();
// Writes the fixture settings with these server base addresses to `ini`
// and makes them the settings in force. False when the file cannot be
// written.
bool UseServerSettings(const std::u16string& ini, const std::u16string& http_base,
                       const std::u16string& https_base);

}  // namespace kfptest

#endif
