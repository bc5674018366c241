// Per-platform preparation of the machine the tests run against.
#ifndef KFP_TESTS_SUPPORT_TEST_ENV_H_
#define KFP_TESTS_SUPPORT_TEST_ENV_H_

#include <string>

namespace kfptest {

// posix: a fresh machine-image folder for the whole run (KFP_MACHINE_IMAGE
// is set so that child processes share it). win32: the Wine prefix as is.
void PrepareTestMachine();
void ReleaseTestMachine();

// Native path of the build tree and source tree.
std::string BuildDir();
std::string SourceDir();

}  // namespace kfptest

#endif
