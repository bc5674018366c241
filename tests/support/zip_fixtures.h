// The archives of outside ZIP writers (tests/index/zip-fixtures.sh): ZIP64
// from Python's zipfile and Info-ZIP, archives with a stub in front, and
// damaged or hostile ZIP64 archives; src\ holds the files they were made
// from. Natively the script runs at the first call; the Windows run makes
// them before the suite (<build>/zip-fixtures).
#ifndef KFP_TESTS_SUPPORT_ZIP_FIXTURES_H_
#define KFP_TESTS_SUPPORT_ZIP_FIXTURES_H_

#include <string>

namespace kfptest {

// Windows path of the folder without a trailing backslash; empty when the
// archives could not be made (ZipFixturesWhy() says why).
const std::u16string& ZipFixtures();
const std::string& ZipFixturesWhy();

}  // namespace kfptest

#endif
