/*
 * Gives the test process its machine image: the folder named by KFP_TEST_SHARED_IMAGE, or a new
 * temporary one. The path is also exported in KFP_MACHINE_IMAGE for child processes.
 */
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/posix/image.h"
#include "support/test_env.h"

namespace kfptest {

namespace {
std::string g_root;
// True when the folder came from the environment; its maker removes it, not this process.
bool g_shared = false;
}  // namespace

void PrepareTestMachine() {
  // A copy of the test program run by a test works on that test's machine.
  const char* shared = getenv("KFP_TEST_SHARED_IMAGE");
  if (shared != nullptr && *shared != 0) {
    g_root = shared;
    g_shared = true;
    setenv("KFP_MACHINE_IMAGE", g_root.c_str(), 1);
    kfp::posix::SetImageRoot(g_root);
    return;
  }
  char tmpl[] = "/tmp/kfp-image-XXXXXX";
  const char* dir = mkdtemp(tmpl);
  if (dir == nullptr) abort();
  g_root = dir;
  setenv("KFP_MACHINE_IMAGE", g_root.c_str(), 1);
  kfp::posix::SetImageRoot(g_root);
}

void ReleaseTestMachine() {
  // KFP_KEEP_IMAGE keeps the folder whatever its value, even an empty one.
  if (!g_root.empty() && !g_shared && getenv("KFP_KEEP_IMAGE") == nullptr) {
    std::error_code ec;
    std::filesystem::remove_all(g_root, ec);
  }
}

std::string BuildDir() { return KFP_BUILD_DIR; }
std::string SourceDir() { return KFP_SOURCE_DIR; }

}  // namespace kfptest
