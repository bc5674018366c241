/*
 * Builds the Windows test paths by putting the drive before the build-time directories, and finds
 * fixture folders below the build tree.
 */
#include <string>

#include "base/text.h"
#include "platform/platform.h"
#include "support/test_env.h"

namespace kfptest {

void PrepareTestMachine() {}
void ReleaseTestMachine() {}

// Wine maps the build tree through drive Z:.
std::string BuildDir() { return std::string("Z:") + KFP_BUILD_DIR; }
std::string SourceDir() { return std::string("Z:") + KFP_SOURCE_DIR; }

std::u16string BuildFixtureFolder(const char* name, const char16_t* marker) {
  std::u16string folder = kfp::Widen((BuildDir() + "/" + name).c_str());
  for (char16_t& c : folder)
    if (c == u'/') c = u'\\';
  uint32_t attrs = 0;
  // The marker must exist inside the folder; without it the result is empty, which IndexFixtures
  // reports as missing fixtures.
  if (!kfp::Sys().files->GetAttributes(folder + u"\\" + marker, &attrs)) return {};
  return folder;
}

}  // namespace kfptest
