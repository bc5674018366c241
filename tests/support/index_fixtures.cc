/*
 * Puts the library into a known state for the index tests by loading fixture settings and
 * replacing the global machine identity. TestIdentity saves the identity when built and restores
 * it when destroyed, so Set() may be called several times in between.
 */
#include "support/index_fixtures.h"

#include <cstring>

#include "state/identity_state.h"
#include "state/module.h"
#include "base/text.h"
#include "diag/settings.h"
#include "platform/platform.h"
#include "support/seam.h"

namespace kfptest {

std::u16string IndexFixture(const char* name) { return IndexFixtures() + u"\\" + kfp::Widen(name); }

void UseFixtureSettings() { kfp::LoadSettingsFrom(IndexFixture("kfpsettings.ini")); }

bool UseServerSettings(const std::u16string& ini, const std::u16string& http_base,
                       const std::u16string& https_base) {
  // Starting from a fresh copy of the fixture drops whatever an earlier call wrote to `ini`. The
  // settings are loaded after both addresses are in, so a failed write leaves the ones in force
  // untouched.
  if (!WriteBytes(ini, ReadBytes(IndexFixture("kfpsettings.ini")))) return false;
  kfp::Profile* profile = kfptest::RealPlatform().profile;
  if (!profile->WriteString(kfp::kSettingsSection, u"HttpBase", http_base.c_str(), ini) ||
      !profile->WriteString(kfp::kSettingsSection, u"HttpsBase", https_base.c_str(), ini))
    return false;
  kfp::LoadSettingsFrom(ini);
  return true;
}

TestIdentity::TestIdentity() : saved_(kfp::g_MachineIdentity) {}

TestIdentity::~TestIdentity() { kfp::g_MachineIdentity = saved_; }

void TestIdentity::Set(const char16_t* type1, const char16_t* type2, const char16_t* bios,
                       bool model_name) {
  CensusNoteInjection("identity");
  MACHINE_IDENTITY& id = kfp::g_MachineIdentity;
  std::memset(&id, 0, sizeof id);
  kfp::CopyCut(id.Type1Model, 64, type1);
  kfp::CopyCut(id.Type1ModelA, 64, kfp::ToUtf8(type1).c_str());
  kfp::CopyCut(id.Type2Model, 64, type2);
  kfp::CopyCut(id.Type2ModelA, 64, kfp::ToUtf8(type2).c_str());
  // A null `bios` leaves the field zeroed by the memset above.
  if (bios != nullptr) kfp::CopyCut(id.BiosVersion, 64, bios);
  if (model_name) kfp::CopyCut(kfp::g_wszModelName, 64, type1);
}

}  // namespace kfptest
