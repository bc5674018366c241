#include "support/test_env.h"
#include "support/zip_fixtures.h"

namespace kfptest {
namespace {
std::u16string g_folder;
std::string g_why;
bool g_checked = false;
}  // namespace

// Written on the host before the suite (the kfp_zip_fixtures test).
const std::u16string& ZipFixtures() {
  if (!g_checked) {
    g_checked = true;
    g_folder = BuildFixtureFolder("zip-fixtures", u"ready");
    if (g_folder.empty())
      g_why = "no ZIP fixtures in " + BuildDir() + "/zip-fixtures (run the kfp_zip_fixtures test)";
  }
  return g_folder;
}

const std::string& ZipFixturesWhy() { return g_why; }

}  // namespace kfptest
