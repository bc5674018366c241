#include "base/text.h"
#include "platform/platform.h"
#include "support/authenticode_fixtures.h"
#include "support/test_env.h"

namespace kfptest {
namespace {
std::u16string g_folder;
std::string g_why;
bool g_checked = false;
}  // namespace

// Written by the build (tests/CMakeLists.txt runs the script on the host).
const std::u16string& AuthenticodeFixtures() {
  if (!g_checked) {
    g_checked = true;
    g_folder = BuildFixtureFolder("authenticode-fixtures", u"package.sig");
    if (g_folder.empty())
      g_why = "no Authenticode fixtures in " + BuildDir() +
              "/authenticode-fixtures (build kfp_authenticode_fixtures)";
  }
  return g_folder;
}

const std::string& AuthenticodeFixturesWhy() { return g_why; }

std::u16string AuthenticodeFixture(const char* name) {
  return AuthenticodeFixtures() + u"\\" + kfp::Widen(name);
}

// Wine's WinVerifyTrust does not look at the roots (see the tests).
ScopedTrustStore::ScopedTrustStore() {}
ScopedTrustStore::~ScopedTrustStore() {}

}  // namespace kfptest
