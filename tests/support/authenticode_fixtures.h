// The Authenticode fixtures (tests/install/authenticode-fixtures.sh): a
// throwaway trusted root, an untrusted one, a disallowed signer, step
// programs signed each way, and a package with a signed program and its
// pack-sig. Natively the script runs at the first call; the Windows tree
// has them from its build (<build>/authenticode-fixtures).
#ifndef KFP_TESTS_SUPPORT_AUTHENTICODE_FIXTURES_H_
#define KFP_TESTS_SUPPORT_AUTHENTICODE_FIXTURES_H_

#include <string>

namespace kfptest {

// Windows path of the folder without a trailing backslash; empty when the
// fixtures could not be made (AuthenticodeFixturesWhy() says why).
const std::u16string& AuthenticodeFixtures();
const std::string& AuthenticodeFixturesWhy();
std::u16string AuthenticodeFixture(const char* name);

// Makes the fixture roots the machine's trusted roots and the disallowed
// signer its disallowed certificate for the life of the object (posix: the
// image's system\authenticode-*.pem; win32: nothing, the prefix is as is).
class ScopedTrustStore {
 public:
  ScopedTrustStore();
  ~ScopedTrustStore();
};

}  // namespace kfptest

#endif
