// Whole-file fetches of the server's files against the update server: the
// old copy survives a failed fetch and is replaced only by a complete one.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "index/locations.h"
#include "kfpcore.h"
#include "support/http_servers.h"
#include "platform/platform.h"
#include "support/faults.h"
#include "support/platform_scratch.h"
#include "support/seam.h"

namespace {

using kfptest::HttpFault;
using kfptest::HttpServers;

// Every test starts with an old copy at local_, whose text differs from each new one, so comparing
// bytes tells which copy is in place.
class FetchServerFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    servers_ = HttpServers::Get();
    // GTEST_SKIP returns from SetUp, so without a server no old copy is written and the test body
    // does not run.
    if (servers_ == nullptr) GTEST_SKIP() << HttpServers::Why();
    local_ = dir_ / u"osname.idx";
    ASSERT_TRUE(kfptest::WriteBytes(local_, kOld));
  }
  // Joins the running test's name and a tag, for example "fetch-AFailedFetchKeepsTheOldCopy-cut",
  // so that tests do not overwrite each other's files on the server.
  std::string Name(const char* what) {
    return std::string("fetch-") + testing::UnitTest::GetInstance()->current_test_info()->name() +
           "-" + what;
  }

  static constexpr const char* kOld = "[OS_NAME]\r\nMajor10Minor1=Win10_1\r\n";
  HttpServers* servers_ = nullptr;
  kfptest::ScratchFolder dir_;
  std::u16string local_;
};

TEST_F(FetchServerFileTest, AFailedFetchKeepsTheOldCopy) {
  std::string cut = Name("cut");
  ASSERT_TRUE(servers_->Put(cut, std::string(100000, 'n')));
  // Only the "cut" file was put on the server. The "missing" name has nothing behind it, so a
  // request without any fault still ends in a status error.
  struct Case {
    HttpFault fault;
    std::string name;
    uint32_t state;
  } cases[] = {
      {HttpFault::kNone, Name("missing"), HTTPDOWNLOAD_ERROR_STATUS},  // 404
      {HttpFault::kStatus500, cut, HTTPDOWNLOAD_ERROR_STATUS},
      {HttpFault::kDropAll, cut, HTTPDOWNLOAD_ERROR_INCOMPLETE},
  };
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
    // Written again for each scheme, since the https pass would otherwise start with the new copy
    // left by the http pass and prove nothing.
    ASSERT_TRUE(kfptest::WriteBytes(local_, kOld));
    EXPECT_EQ(HTTPDOWNLOAD_COMPLETED,
              kfp::FetchServerFile(servers_->Url(HttpFault::kDrop3000, https, name), local_));
    EXPECT_EQ(fresh, kfptest::ReadBytes(local_));
    EXPECT_FALSE(kfptest::Exists(kfp::FetchTemporaryPath(local_)));
  }
}

// Two fetches of one file at once (two threads here, as two processes
// would) write two download files and both end with the new copy in place.
TEST_F(FetchServerFileTest, TwoFetchesOfOneFileAtOnceBothComplete) {
  std::string name = Name("both");
  const std::string fresh = "[OS_NAME]\r\nMajor10Minor3=Win10_3\r\n" + std::string(200000, ';');
  ASSERT_TRUE(servers_->Put(name, fresh));
  for (bool https : {false, true}) {
    ASSERT_TRUE(kfptest::WriteBytes(local_, kOld));
    uint32_t states[2] = {0, 0};
    // The thread writes only states[1] and this one only states[0], and both are read after the
    // join, so they need no lock.
    std::thread other([&] {
      states[1] = kfp::FetchServerFile(servers_->Url(HttpFault::kDrop3000, https, name), local_);
    });
    states[0] = kfp::FetchServerFile(servers_->Url(HttpFault::kDrop3000, https, name), local_);
    other.join();
    EXPECT_EQ(states[0], HTTPDOWNLOAD_COMPLETED);
    EXPECT_EQ(states[1], HTTPDOWNLOAD_COMPLETED);
    EXPECT_TRUE(fresh == kfptest::ReadBytes(local_)) << "the new copy is not in place";
    std::vector<kfp::DirEntry> left;
    // Lists the whole folder because each fetch has its own download file, and looking for one
    // temporary name could miss the other's. The single entry allowed is the copy itself.
    ASSERT_TRUE(kfp::Sys().files->ListDirectory(dir_.path(), &left).ok());
    EXPECT_EQ(left.size(), 1u) << "download files left beside the copy";
  }
}

// A reader holding the kept copy refuses its replacement for a while: the
// replace is tried again, and one that stays refused is never reported as
// a full disk (a write failure).
TEST_F(FetchServerFileTest, AReplaceRefusedByAHolderWaitsAndIsNoFullDisk) {
  std::string name = Name("held");
  const std::string fresh = "[OS_NAME]\r\nMajor10Minor4=Win10_4\r\n";
  ASSERT_TRUE(servers_->Put(name, fresh));
  kfptest::ScopedRecording instant;  // the waits between the tries
  struct Case {
    const char* what;
    uint32_t code;
    bool from_then_on;
    int nth;
    uint32_t state;
  } cases[] = {
      {"held for three tries", kfp::kErrSharingViolation, false, 1, HTTPDOWNLOAD_COMPLETED},
      {"held for good", kfp::kErrSharingViolation, true, 1, HTTPDOWNLOAD_ERROR_INCOMPLETE},
      {"refused for good", kfp::kErrAccessDenied, true, 1, HTTPDOWNLOAD_ERROR_INCOMPLETE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(kfptest::WriteBytes(local_, kOld));
    // Declared outside the inner block because ScopedFaults is given its address and must end
    // first.
    kfptest::FaultPlan plan;
    // "Held for three tries" fails moves 1, 2 and 3, so the fourth can succeed. The other two
    // cases fail every move from the first on, so the tries run out and the fetch gives up.
    if (c.from_then_on) {
      plan.FailFrom(kfptest::FaultOp::kMoveFile, c.nth, c.code, u"osname.idx");
    } else {
      for (int n = 1; n <= 3; ++n)
        plan.FailNth(kfptest::FaultOp::kMoveFile, n, c.code, u"osname.idx");
    }
    uint32_t state;
    {
      // The faults cover the fetch alone, so the file checks after the block run without them.
      kfptest::ScopedFaults faults(&plan);
      state = kfp::FetchServerFile(servers_->Url(HttpFault::kNone, false, name), local_);
    }
    EXPECT_EQ(state, c.state);
    EXPECT_NE(state, HTTPDOWNLOAD_ERROR_WRITE);
    // Where the replace stays refused, the old text must remain even though the server sent the
    // new file without a fault.
    EXPECT_EQ(kfptest::ReadBytes(local_), c.state == HTTPDOWNLOAD_COMPLETED ? fresh : kOld);
    EXPECT_FALSE(kfptest::Exists(kfp::FetchTemporaryPath(local_)));
  }
}

}  // namespace
