/*
 * Finds the index fixture folder on the first request and caches the answer, a failure included,
 * so a later call does not look again. The reason is filled by that lookup and is empty before it.
 */
#include "base/text.h"
#include "platform/platform.h"
#include "support/index_fixtures.h"
#include "support/test_env.h"

namespace kfptest {
namespace {
std::u16string g_folder;
std::string g_why;
bool g_checked = false;
}  // namespace

// Written by the build (tools/kfp-publish for the Windows tree).
const std::u16string& IndexFixtures() {
  if (!g_checked) {
    g_checked = true;
    g_folder = BuildFixtureFolder("index-fixtures", u"kfpsettings.ini");
    if (g_folder.empty())
      g_why = "no index fixtures in " + BuildDir() + "/index-fixtures (build kfp_index_fixtures)";
  }
  return g_folder;
}

const std::string& IndexFixturesWhy() { return g_why; }

}  // namespace kfptest
