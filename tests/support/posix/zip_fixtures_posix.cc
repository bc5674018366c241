/*
 * Makes the zip fixtures once per process by script; the outcome, good or bad, holds for the rest
 * of the run.
 */
#include <cstdlib>
#include <mutex>

#include "platform/posix/image.h"
#include "support/test_env.h"
#include "support/zip_fixtures.h"

namespace kfptest {
namespace {
std::once_flag g_once;
std::u16string g_folder;
std::string g_why;
}  // namespace

const std::u16string& ZipFixtures() {
  std::call_once(g_once, [] {
    // Made at test time into this run's machine image.
    std::string cmd = "'" + SourceDir() + "/tests/index/zip-fixtures.sh' '" +
                      kfp::posix::ImagePath("C/kfpzipfixtures") + "' >/dev/null";
    if (std::system(cmd.c_str()) != 0) {
      g_why = "zip-fixtures.sh failed: " + cmd;
      return;
    }
    // Left empty on failure, which is how callers tell; ZipFixturesWhy() then has the failed
    // command.
    g_folder = u"C:\\kfpzipfixtures";
  });
  return g_folder;
}

const std::string& ZipFixturesWhy() { return g_why; }

}  // namespace kfptest
