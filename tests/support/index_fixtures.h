// The index fixtures, made by the maker's publishing tool (kfp-publish
// fixtures): a maker folder, the library settings file for its keys,
// signed containers (good and damaged), enciphered index files, a signed
// package and ZIP archives (good and hostile). Natively the tool runs at
// the first call; the Windows tree has them from its build (a host build of
// the tool writes <build>/index-fixtures).
#ifndef KFP_TESTS_SUPPORT_INDEX_FIXTURES_H_
#define KFP_TESTS_SUPPORT_INDEX_FIXTURES_H_

#include <string>

namespace kfptest {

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
