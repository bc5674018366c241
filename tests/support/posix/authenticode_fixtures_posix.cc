/*
 * Runs a shell script once per process to make signed test files in the machine image, and puts
 * their certificate files in the image's system folder while a ScopedTrustStore lives. The index
 * fixtures must exist first, because the script uses their maker folder. A failure leaves the
 * folder name empty and the reason in g_why, and later calls do not try again.
 */
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "base/text.h"
#include "platform/posix/file_util.h"
#include "platform/posix/image.h"
#include "support/authenticode_fixtures.h"
#include "support/index_fixtures.h"
#include "support/test_env.h"

namespace kfptest {
namespace {
std::once_flag g_once;
std::u16string g_folder;
std::string g_why;
}  // namespace

const std::u16string& AuthenticodeFixtures() {
  std::call_once(g_once, [] {
    if (IndexFixtures().empty()) {
      g_why = IndexFixturesWhy();
      return;
    }
    // Signed at test time, into this run's machine image, with the package
    // key of the index fixtures' maker.
    std::string native = kfp::posix::ImagePath("C/kfpauthenticode");
    std::string cmd = "'" + SourceDir() + "/tests/install/authenticode-fixtures.sh' '" + native +
                      "' '" + BuildDir() + "/bin/kfp-publish' '" +
                      kfp::posix::ImagePath("C/kfpfixtures/maker") + "' '" + BuildDir() +
                      "/bin/KfpInstall.exe' >/dev/null";
    if (std::system(cmd.c_str()) != 0) {
      g_why = "authenticode-fixtures.sh failed: " + cmd;
      return;
    }
    // Set only after the script succeeded, so an empty name means failure to callers.
    g_folder = u"C:\\kfpauthenticode";
  });
  return g_folder;
}

// Empty until AuthenticodeFixtures() has run, so call that first.
const std::string& AuthenticodeFixturesWhy() { return g_why; }

std::u16string AuthenticodeFixture(const char* name) {
  return AuthenticodeFixtures() + u"\\" + kfp::Widen(name);
}

ScopedTrustStore::ScopedTrustStore() {
  if (AuthenticodeFixtures().empty()) return;
  std::string from = kfp::posix::ImagePath("C/kfpauthenticode");
  std::string to = kfp::posix::ImagePath("system");
  kfp::posix::MakeDirs(to);
  std::string data;
  // A certificate file that cannot be read is skipped, and the other is still tried.
  if (kfp::posix::ReadWholeFile(from + "/ca.pem", &data))
    kfp::posix::WriteFileAtomic(to + "/authenticode-ca.pem", data);
  if (kfp::posix::ReadWholeFile(from + "/disallowed.pem", &data))
    kfp::posix::WriteFileAtomic(to + "/authenticode-disallowed.pem", data);
}

// Removing a missing file merely fails, so this also works when the constructor returned early.
ScopedTrustStore::~ScopedTrustStore() {
  std::remove(kfp::posix::ImagePath("system/authenticode-ca.pem").c_str());
  std::remove(kfp::posix::ImagePath("system/authenticode-disallowed.pem").c_str());
}

}  // namespace kfptest
