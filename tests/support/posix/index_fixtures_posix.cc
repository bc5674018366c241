/*
 * Runs kfp-publish on the first call to fill a folder in the machine image, and gives later calls
 * the same answer. An empty folder name means the command failed; the reason string then holds
 * that command.
 */
#include <cstdlib>
#include <mutex>

#include "platform/posix/image.h"
#include "support/index_fixtures.h"
#include "support/test_env.h"

namespace kfptest {
namespace {
std::once_flag g_once;
std::u16string g_folder;
std::string g_why;
}  // namespace

const std::u16string& IndexFixtures() {
  std::call_once(g_once, [] {
    // The tool runs at test time, into this run's machine image.
    std::string native = kfp::posix::ImagePath("C/kfpfixtures");
    // The single quotes keep a path with spaces as one shell argument.
    std::string cmd = "'" + BuildDir() + "/bin/kfp-publish' fixtures '" + native + "'";
    int rc = std::system(cmd.c_str());
    if (rc != 0) {
      g_why = "kfp-publish fixtures failed: " + cmd;
      return;
    }
    g_folder = u"C:\\kfpfixtures";
  });
  return g_folder;
}

const std::string& IndexFixturesWhy() { return g_why; }

}  // namespace kfptest
