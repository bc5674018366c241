// The usage events of the post-restart checks, as the analytics service
// receives them (answered by the test's HTTP service).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "base/text.h"
#include "diag/analytics.h"
#include "diag/settings.h"
#include "install/bios.h"
#include "install/install_fixture.h"
#include "install/postcheck.h"
#include "support/fake_http.h"
#include "support/index_fixtures.h"

namespace {

using std::u16string;

class PostcheckEventsTest : public kfptest::InstallTest {
 protected:
  void SetUp() override {
    ASSERT_FALSE(kfptest::IndexFixtures().empty()) << kfptest::IndexFixturesWhy();
    InstallTest::SetUp();
    platform_.http = &http_;
    Install();
    u16string ini = scratch_ / u"kfpsettings.ini";
    ASSERT_TRUE(
        kfptest::WriteBytes(ini, kfptest::ReadBytes(kfptest::IndexFixture("kfpsettings.ini"))));
    kfp::Profile* profile = kfptest::RealPlatform().profile;
    ASSERT_TRUE(profile->WriteString(kfp::kSettingsSection, u"AnalyticsAddress",
                                     u"http://ga.test/collect", ini));
    ASSERT_TRUE(profile->WriteString(kfp::kSettingsSection, u"TrackingId", u"UA-1", ini));
    kfp::LoadSettingsFrom(ini);
    SetDword(Library(true).get(), u"FirstRun", 0);  // the privacy notice was accepted
  }
  void TearDown() override {
    for (int i = 0; i < 5000 && kfp::Ga_PendingHits() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (auto key = Library(true)) key->DeleteValue(u"FirstRun");
    kfptest::UseFixtureSettings();
    InstallTest::TearDown();
  }
  // The query of every event sent so far.
  std::vector<std::string> Events() {
    for (int i = 0; i < 5000 && kfp::Ga_PendingHits() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::vector<std::string> out;
    for (const u16string& r : http_.Requests()) out.push_back(kfp::ToUtf8(r));
    return out;
  }
  static bool Holds(const std::vector<std::string>& events, const std::string& part) {
    for (const auto& e : events)
      if (e.find(part) != std::string::npos) return true;
    return false;
  }

  kfptest::FakeHttp http_;
  kfptest::ScratchFolder scratch_;
};

TEST_F(PostcheckEventsTest, BiosFlashAndSelfUpdateResults) {
  auto key = Library(true);
  // The part after the percent sign is the version being flashed. It matches the 112 in the
  // current BIOS passed below, so the event reports success for BIOS-112 with ev=1.
  SetSz(key.get(), u"BIOS", u"107%112");
  SetDword(key.get(), u"BIOSMode", 1);
  kfp::CheckBIOSUpdate(u"KB15", u"KB15.112");
  // The version from before the update equals the installed one, so the client did not change and
  // the event reports a failure with ev=3.
  SetSz(key.get(), u"SelfUpdating", u"3.4.8");
  Installed(kfp::kClientTitle, u"3.4.8");
  int32_t mode = 1;
  kfp::CheckSelfUpdating(u"KB15", &mode);

  std::vector<std::string> events = Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(Holds(events, "&ec=KB15&ea=Update%20Success&el=BIOS-112&ev=1")) << events[0];
  EXPECT_TRUE(Holds(events, "&ec=KB15&ea=Update%20Fail&el=KELO%20Fleet%20Patch-3.4.8&ev=3"))
      << events[1];
}

}  // namespace
