#include <string>

#include "support/test_env.h"

namespace kfptest {

void PrepareTestMachine() {}
void ReleaseTestMachine() {}

// Wine maps the build tree through drive Z:.
std::string BuildDir() { return std::string("Z:") + KFP_BUILD_DIR; }
std::string SourceDir() { return std::string("Z:") + KFP_SOURCE_DIR; }

}  // namespace kfptest
