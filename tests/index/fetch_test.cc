// Whole-file fetches of the server's files against the update server: the
// old copy survives a failed fetch and is replaced only by a complete one.
#include <gtest/gtest.h>

#include <string>

#include "index/locations.h"
#include "kfpcore.h"
#include "support/http_servers.h"
#include "support/platform_scratch.h"
#include "support/seam.h"

namespace {

using kfptest::HttpFault;
using kfptest::HttpServers;

class FetchServerFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    servers_ = HttpServers::Get();
    if (servers_ == nullptr) GTEST_SKIP() << HttpServers::Why();
    local_ = dir_ / u"osname.idx";
    ASSERT_TRUE(kfptest::WriteBytes(local_, kOld));
  }
  // The running test's name is part of each served name, so the two tests cannot pick up each
  // other's files. In the second test, Name("new") gives
  // fetch-ACompleteFetchReplacesTheOldCopy-new.
  std::string Name(const char* what) {
    return std::string("fetch-") +
           testing::UnitTest::GetInstance()->current_test_info()->name() + "-" + what;
  }

  static constexpr const char* kOld = "[OS_NAME]\r\nMajor10Minor1=Win10_1\r\n";
  HttpServers* servers_ = nullptr;
  kfptest::ScratchFolder dir_;
  std::u16string local_;
};

TEST_F(FetchServerFileTest, AFailedFetchKeepsTheOldCopy) {
  std::string cut = Name("cut");
  // This file must really be on the server, so that the two faults below fail by themselves and
  // not as a second 404. The name used by the first case is never put there.
  ASSERT_TRUE(servers_->Put(cut, std::string(100000, 'n')));
  struct Case {
    HttpFault fault;
    std::string name;
    uint32_t state;
  } cases[] = {
      {HttpFault::kNone, Name("missing"), HTTPDOWNLOAD_ERROR_STATUS},   // 404
      {HttpFault::kStatus500, cut, HTTPDOWNLOAD_ERROR_STATUS},
      {HttpFault::kDropAll, cut, HTTPDOWNLOAD_ERROR_INCOMPLETE},
  };
  // Six fetches run against the one old copy written in SetUp. It is not rewritten between them,
  // so a fetch that damaged it would make the later rounds fail as well.
  for (const Case& c : cases) {
    for (bool https : {false, true}) {
      EXPECT_EQ(c.state, kfp::FetchServerFile(servers_->Url(c.fault, https, c.name), local_))
          << c.name;
      EXPECT_EQ(kOld, kfptest::ReadBytes(local_)) << c.name;
      EXPECT_FALSE(kfptest::Exists(kfp::FetchTemporaryPath(local_))) << c.name;
    }
  }
}

TEST_F(FetchServerFileTest, ACompleteFetchReplacesTheOldCopy) {
  std::string name = Name("new");
  const std::string fresh = "[OS_NAME]\r\nMajor10Minor2=Win10_2\r\n";
  ASSERT_TRUE(servers_->Put(name, fresh));
  for (bool https : {false, true}) {
    // The first round leaves the new text in local_. Without the old text put back, the HTTPS
    // round would compare equal even if its fetch had written nothing.
    ASSERT_TRUE(kfptest::WriteBytes(local_, kOld));
    EXPECT_EQ(HTTPDOWNLOAD_COMPLETED,
              kfp::FetchServerFile(servers_->Url(HttpFault::kDrop3000, https, name), local_));
    EXPECT_EQ(fresh, kfptest::ReadBytes(local_));
    EXPECT_FALSE(kfptest::Exists(kfp::FetchTemporaryPath(local_)));
  }
}

}  // namespace
