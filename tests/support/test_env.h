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

#ifdef _WIN32
// The Windows path of the build tree's folder `name` when it holds `marker`
// (what the build writes last there); empty otherwise.
std::u16string BuildFixtureFolder(const char* name, const char16_t* marker);
#endif

}  // namespace kfptest

#endif
