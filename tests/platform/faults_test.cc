// The fault-injection kit itself: countdowns fail exactly the calls they
// name, scopes put back what was in force.
#include "support/faults.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/platform.h"
#include "support/platform_scratch.h"
#include "support/seam.h"

namespace {

using kfp::FileAccess;
using kfp::FileDisposition;
using kfp::SysError;
using kfptest::FaultOp;
using kfptest::FaultPlan;

// Writes `pieces` one-byte writes to `path`; the results in order.
std::vector<uint32_t> WriteEach(const std::u16string& path, int pieces) {
  std::vector<uint32_t> codes;
  std::unique_ptr<kfp::File> f;
  SysError e = kfp::Sys().files->OpenFile(path, FileAccess::kWrite,
                                          FileDisposition::kCreateAlways, 0, &f);
  if (!e.ok()) return {e.code};
  for (int i = 0; i < pieces; ++i) codes.push_back(f->Write("x", 1).code);
  return codes;
}

TEST(FaultKit, FailsTheNthWriteOfAFileOnceOrFromThenOn) {
  kfptest::ScratchFolder dir;
  const std::u16string file = dir / u"target.bin";
  const std::u16string other = dir / u"other.bin";
  const uint32_t ok = kfp::kErrSuccess, full = kfp::kErrDiskFull;
  struct Case {
    bool from_then_on;
    std::vector<uint32_t> want;
  } cases[] = {
      {false, {ok, ok, full, ok, ok}},
      {true, {ok, ok, full, full, full}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from_then_on);
    FaultPlan plan;
    plan.FailNth(FaultOp::kWrite, 3, full, u"TARGET.bin", c.from_then_on);
    {
      kfptest::ScopedFaults faults(&plan);
      EXPECT_EQ(WriteEach(other, 5), std::vector<uint32_t>(5, ok));  // not matched
      EXPECT_EQ(WriteEach(file, 5), c.want);
    }
    EXPECT_EQ(plan.Calls(FaultOp::kWrite), 10);
    EXPECT_EQ(plan.CallsMatching(FaultOp::kWrite, u"TARGET.bin"), 5);
    EXPECT_EQ(plan.Failed(FaultOp::kWrite), c.from_then_on ? 3 : 1);
    // A failed write wrote nothing.
    EXPECT_EQ(kfptest::ReadBytes(file).size(), c.from_then_on ? 2u : 4u);
  }
  // Out of scope the real service answers again.
  EXPECT_EQ(WriteEach(file, 3), std::vector<uint32_t>(3, ok));
}

TEST(FaultKit, PartlyFailingWriteLandsItsFirstHalf) {
  kfptest::ScratchFolder dir;
  const std::u16string file = dir / u"target.bin";
  FaultPlan plan;
  plan.FailNth(FaultOp::kWrite, 2, kfp::kErrDiskFull).WritePartly();
  {
    kfptest::ScopedFaults faults(&plan);
    std::unique_ptr<kfp::File> f;
    ASSERT_TRUE(kfp::Sys().files->OpenFile(file, FileAccess::kWrite,
                                           FileDisposition::kCreateAlways, 0, &f).ok());
    EXPECT_TRUE(f->Write("abcd", 4).ok());
    EXPECT_EQ(f->Write("efgh", 4).code, kfp::kErrDiskFull);
    EXPECT_TRUE(f->Write("ij", 2).ok());
  }
  EXPECT_EQ(kfptest::ReadBytes(file), "abcdefij");
}

TEST(FaultKit, OpenAndRegistryAndCountOnlyRules) {
  kfptest::ScratchKey key;
  FaultPlan plan;
  plan.FailNth(FaultOp::kOpenFile, 1, kfp::kErrAccessDenied, u"denied.txt")
      .FailNth(FaultOp::kRegSetValue, 2, kfp::kErrAccessDenied, u"\\Stamp")
      .Count(FaultOp::kRegSetValue, key.path());
  kfptest::ScopedFaults faults(&plan);
  kfptest::ScratchFolder dir;
  std::unique_ptr<kfp::File> f;
  SysError e = kfp::Sys().files->OpenFile(dir / u"denied.txt", FileAccess::kWrite,
                                          FileDisposition::kCreateAlways, 0, &f);
  EXPECT_EQ(e.code, kfp::kErrAccessDenied);
  EXPECT_FALSE(f);
  EXPECT_FALSE(kfptest::Exists(dir / u"denied.txt"));

  std::unique_ptr<kfp::RegKey> k;
  ASSERT_TRUE(kfp::Sys().registry->CreateKey(kfp::RegRoot::kLocalMachine, key.path(),
                                             kfp::RegView::kDefault, &k).ok());
  uint32_t v = 7;
  EXPECT_TRUE(k->SetValue(u"Stamp", kfp::kRegDword, &v, 4).ok());
  EXPECT_TRUE(k->SetValue(u"Other", kfp::kRegDword, &v, 4).ok());
  EXPECT_EQ(k->SetValue(u"Stamp", kfp::kRegDword, &v, 4).code, kfp::kErrAccessDenied);
  EXPECT_EQ(plan.CallsMatching(FaultOp::kRegSetValue, key.path()), 3);
  EXPECT_EQ(plan.CallsMatching(FaultOp::kDeleteFile, u"x"), -1);
}

TEST(FaultKit, ScopesNestAndPutBackWhatWasInForce) {
  kfp::Platform* const before = &kfp::Sys();
  kfp::Ui* const ui_before = kfp::Sys().ui;
  kfp::UiWrapper outer(kfp::Sys().ui), inner(kfp::Sys().ui);
  {
    kfptest::ScopedService<kfp::Ui> a(&kfp::Platform::ui, &outer);
    EXPECT_EQ(kfp::Sys().ui, &outer);
    EXPECT_EQ(a.previous(), ui_before);
    {
      kfptest::ScopedService<kfp::Ui> b(&kfp::Platform::ui, &inner);
      EXPECT_EQ(kfp::Sys().ui, &inner);
      EXPECT_EQ(b.previous(), &outer);
    }
    EXPECT_EQ(kfp::Sys().ui, &outer);
  }
  EXPECT_EQ(&kfp::Sys(), before);
  EXPECT_EQ(kfp::Sys().ui, ui_before);
}

}  // namespace
