#include "support/index_fixtures.h"

#include "base/text.h"
#include "index/settings.h"

namespace kfptest {

std::u16string IndexFixture(const char* name) {
  return IndexFixtures() + u"\\" + kfp::Widen(name);
}

void UseFixtureSettings() { kfp::LoadSettingsFrom(IndexFixture("kfpsettings.ini")); }

}  // namespace kfptest
