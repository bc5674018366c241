#include "support/index_fixtures.h"

#include "base/text.h"
#include "index/settings.h"
#include "platform/platform.h"
#include "support/seam.h"

namespace kfptest {

std::u16string IndexFixture(const char* name) {
  return IndexFixtures() + u"\\" + kfp::Widen(name);
}

void UseFixtureSettings() { kfp::LoadSettingsFrom(IndexFixture("kfpsettings.ini")); }

bool UseServerSettings(const std::u16string& ini, const std::u16string& http_base,
                       const std::u16string& https_base) {
  if (!WriteBytes(ini, ReadBytes(IndexFixture("kfpsettings.ini")))) return false;
  kfp::Profile* profile = kfptest::RealPlatform().profile;
  if (!profile->WriteString(kfp::kSettingsSection, u"HttpBase", http_base.c_str(), ini) ||
      !profile->WriteString(kfp::kSettingsSection, u"HttpsBase", https_base.c_str(), ini))
    return false;
  kfp::LoadSettingsFrom(ini);
  return true;
}

}  // namespace kfptest
