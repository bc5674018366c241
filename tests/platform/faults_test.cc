// The fault-injection kit itself: countdowns fail exactly the calls they
// name, scopes put back what was in force.
#include "support/faults.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "platform/wrappers.h"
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
  SysError e =
      kfp::Sys().files->OpenFile(path, FileAccess::kWrite, FileDisposition::kCreateAlways, 0, &f);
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
  // Each case builds a fresh plan, so its countdown and counters start at zero.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from_then_on);
    FaultPlan plan;
    // The rule spells the name in upper case while the file is target.bin, so a match also shows
    // that case is ignored.
    plan.FailNth(FaultOp::kWrite, 3, full, u"TARGET.bin", c.from_then_on);
    {
      kfptest::ScopedFaults faults(&plan);
      // These five writes come first on purpose: if they moved the countdown, the third of them
      // would fail and the target's own results would shift.
      EXPECT_EQ(WriteEach(other, 5), std::vector<uint32_t>(5, ok));  // not matched
      EXPECT_EQ(WriteEach(file, 5), c.want);
    }
    // The total covers unmatched files too: five writes to `other` and five to `file`.
    EXPECT_EQ(plan.Calls(FaultOp::kWrite), 10);
    EXPECT_EQ(plan.CallsMatching(FaultOp::kWrite, u"TARGET.bin"), 5);
    // Of five matching writes, a lasting rule fails the third, fourth and fifth; a single-shot
    // rule fails the third alone.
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
    ASSERT_TRUE(
        kfp::Sys()
            .files->OpenFile(file, FileAccess::kWrite, FileDisposition::kCreateAlways, 0, &f)
            .ok());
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
  ASSERT_TRUE(
      kfp::Sys()
          .registry->CreateKey(kfp::RegRoot::kLocalMachine, key.path(), kfp::RegView::kDefault, &k)
          .ok());
  uint32_t v = 7;
  EXPECT_TRUE(k->SetValue(u"Stamp", kfp::kRegDword, &v, 4).ok());
  EXPECT_TRUE(k->SetValue(u"Other", kfp::kRegDword, &v, 4).ok());
  EXPECT_EQ(k->SetValue(u"Stamp", kfp::kRegDword, &v, 4).code, kfp::kErrAccessDenied);
  EXPECT_EQ(plan.CallsMatching(FaultOp::kRegSetValue, key.path()), 3);
  EXPECT_EQ(plan.CallsMatching(FaultOp::kDeleteFile, u"x"), -1);
}

TEST(FaultKit, ScopesNestAndPutBackWhatWasInForce) {
  // Both the platform object and its ui pointer are noted, since a scope that left either one
  // changed would affect later tests.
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
      // A scope remembers what was in force when it began, here the outer wrapper and not the
      // original ui. Scopes must therefore end in reverse order, which the nested blocks ensure.
      EXPECT_EQ(b.previous(), &outer);
    }
    EXPECT_EQ(kfp::Sys().ui, &outer);
  }
  EXPECT_EQ(&kfp::Sys(), before);
  EXPECT_EQ(kfp::Sys().ui, ui_before);
}

// Every service answers a fault as the system answers a failed call, and
// only the calls the rule names fail: the first matching call fails, a call
// with another text and the next matching call reach the service.
TEST(FaultKit, EveryServiceFailsTheCallTheRuleNames) {
  kfptest::ScratchFolder dir;
  const std::u16string ini = dir / u"fault.ini", other_ini = dir / u"other.ini";
  const std::u16string xml = dir / u"fault.xml", other_xml = dir / u"other.xml";
  for (const std::u16string& f : {ini, other_ini})
    ASSERT_TRUE(kfptest::WriteBytes(f, "[s]\r\nk=value\r\n"));
  for (const std::u16string& f : {xml, other_xml})
    ASSERT_TRUE(kfptest::WriteBytes(f, "<root><a/></root>"));
  const uint32_t denied = kfp::kErrAccessDenied;
  const kfp::Platform before = kfp::Sys();
  struct NullVisitor : kfp::XmlStreamVisitor {
    void Root(const kfp::XmlNode&) override {}
    void Child(const kfp::XmlNode&) override {}
  };
  struct Case {
    FaultOp op;
    std::u16string match;
    // The call with the matching text and with another; true when it failed
    // the way the system fails it.
    std::function<bool(bool matching)> failed;
  } cases[] = {
      {FaultOp::kProfileGetString, u"fault.ini",
       [&](bool m) {
         return kfp::Sys().profile->GetString(u"s", u"k", u"def", m ? ini : other_ini, 64) ==
                u"def";
       }},
      {FaultOp::kXmlStreamFile, u"fault.xml",
       [&](bool m) {
         NullVisitor v;
         kfp::XmlParseError e;
         return kfp::Sys().xml->StreamFile(m ? xml : other_xml, &v, &e) != kfp::XmlLoad::kOk &&
                e.code == denied;
       }},
      {FaultOp::kEnvGet, u"SystemRoot",
       [&](bool m) {
         std::u16string v;
         return !kfp::Sys().environment->Get(m ? u"SystemRoot" : u"windir", &v);
       }},
      {FaultOp::kCreateMutex, u"kfpfault",
       [&](bool m) {
         std::unique_ptr<kfp::Handle> h;
         bool existed = false;
         return kfp::Sys().ipc->CreateMutex(m ? u"kfpfault-m" : u"kfpother-m", &h, &existed).code ==
                    denied &&
                !h;
       }},
      {FaultOp::kTrustVerify, u"fault.xml",
       [&](bool m) { return kfp::Sys().trust->Verify(m ? xml : ini)->status() == denied; }},
      {FaultOp::kLoadLibrary, u"fault",
       [&](bool m) {
         std::unique_ptr<kfp::Library> l;
         return kfp::Sys()
                    .process->LoadLibrary(m ? dir / u"fault.dll" : dir / u"none.dll", &l)
                    .code == denied;
       }},
      {FaultOp::kRegisterWindowMessage, u"kfpfault",
       [&](bool m) {
         return kfp::Sys().ui->RegisterWindowMessage(m ? u"kfpfault" : u"kfpother") == 0;
       }},
      // Objects a service hands out ask too.
      {FaultOp::kSha256Update, u"",
       [&](bool) {
         std::unique_ptr<kfp::Sha256> h;
         if (!kfp::Sys().crypto->OpenSha256(&h).ok()) return false;
         kfp::CryptoResult r = h->Update(reinterpret_cast<const uint8_t*>("x"), 1);
         return r.step == kfp::CryptoStep::kHashData && r.status == denied;
       }},
      {FaultOp::kTaskConnect, u"",
       [&](bool) {
         std::unique_ptr<kfp::TaskSession> s;
         kfp::TaskResult r = kfp::Sys().tasks->Connect(&s);
         return r.step == kfp::TaskStep::kConnect && r.hresult() == 0x80070005u;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(kfptest::NameOf(c.op));
    FaultPlan plan;
    plan.FailNth(c.op, 1, denied, c.match);
    kfptest::ScopedFaults faults(&plan);
    ASSERT_NE(kfp::Sys().files, before.files);
    if (!c.match.empty()) {
      EXPECT_FALSE(c.failed(false)) << "a call with another text failed";
    }
    EXPECT_TRUE(c.failed(true));
    EXPECT_FALSE(c.failed(true)) << "the rule fails only its first call";
    EXPECT_EQ(plan.Failed(c.op), 1);
    EXPECT_EQ(plan.Calls(c.op), c.match.empty() ? 2 : 3);
  }
}

// The kit names operations of every service of the record, so a service
// added to the record without its operations is noticed here.
TEST(FaultKit, EveryServiceOfTheRecordHasOperations) {
  std::set<std::string> services;
  for (int i = 0; i < static_cast<int>(FaultOp::kCount); ++i)
    services.insert(kfptest::ServiceOf(static_cast<FaultOp>(i)));
  kfp::Platform record;
  const size_t members = sizeof(record) / sizeof(record.files);
  EXPECT_EQ(services.size(), members);
  for (const char* name : {"files", "security", "profile", "registry", "ipc", "ui", "process",
                           "firmware", "crypto", "http", "system", "devices", "tasks", "accounts",
                           "locale", "xml", "processes", "trust", "environment"}) {
    EXPECT_EQ(services.count(name), 1u) << name;
  }
}

}  // namespace

// An answer stands for the system without making the call, only for the
// calls it names; a record keeps each call's text and arguments in order.
TEST(FaultKit, AnswersForTheSystemAndRecordsTheArguments) {
  kfptest::ScratchFolder dir;
  const std::u16string missing = dir / u"no-such-program.exe";
  FaultPlan plan;
  plan.AnswerNth(FaultOp::kShellExecute, 1, kfp::kErrSuccess)
      .AnswerFrom(FaultOp::kFindWindow, 1, 0x2a, u"KfpAnswered")
      .AnswerNth(FaultOp::kPostMessage, 1, 1)
      .AnswerNth(FaultOp::kSetPermission, 1, 1)
      .Record(FaultOp::kShellExecute)
      .Record(FaultOp::kPostMessage)
      .Record(FaultOp::kSetPermission, u"no-such");
  {
    kfptest::ScopedFaults faults(&plan);
    kfp::ShellExecuteRequest r;
    r.verb = u"open";
    r.file = missing;
    r.parameters = u"/x";
    r.directory = dir.path();
    r.show = kfp::kSwShow;
    std::unique_ptr<kfp::ChildProcess> child;
    EXPECT_TRUE(kfp::Sys().processes->ShellExecute(r, &child).ok());
    EXPECT_FALSE(child);
    r.verb.clear();
    EXPECT_FALSE(kfp::Sys().processes->ShellExecute(r, &child).ok()) << "answered once only";
    EXPECT_EQ(kfp::Sys().ui->FindWindow(u"KfpAnsweredWindow"), 0x2au);
    EXPECT_EQ(kfp::Sys().ui->FindWindow(u"KfpAnsweredWindow"), 0x2au);
    EXPECT_EQ(kfp::Sys().ui->FindWindow(u"KfpOtherWindow"), 0u);
    EXPECT_TRUE(kfp::Sys().ui->PostMessage(0x2a, 0x8001, 7, -1));
    EXPECT_TRUE(kfp::Sys().security->SetPermission(missing, u"someone", 0x10000000u));
  }
  EXPECT_EQ(plan.Failed(FaultOp::kFindWindow), 2);
  EXPECT_EQ(plan.Calls(FaultOp::kFindWindow), 3);
  const std::vector<FaultPlan::Call> started = plan.Recorded(FaultOp::kShellExecute);
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[0].text, missing);
  EXPECT_EQ(started[0].args,
            (kfptest::CallArgs{u"open", u"/x", dir.path(), std::u16string(u"5")}));  // SW_SHOW
  EXPECT_EQ(started[1].args[0], u"");
  const std::vector<FaultPlan::Call> posted = plan.Recorded(FaultOp::kPostMessage);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].args, (kfptest::CallArgs{u"42", u"32769", u"7", u"-1"}));
  const std::vector<FaultPlan::Call> permitted =
      plan.Recorded(FaultOp::kSetPermission, u"no-such");
  ASSERT_EQ(permitted.size(), 1u);
  EXPECT_EQ(permitted[0].args, (kfptest::CallArgs{u"someone", u"268435456"}));
  EXPECT_TRUE(plan.Recorded(FaultOp::kFindWindow).empty()) << "no record asked";
}

// Text answers, the backend's code beside an answer, actions at a call,
// dropped rules and cleared counts.
TEST(FaultKit, TextAnswersActionsAndRulesDroppedOrRestarted) {
  kfptest::ScratchFolder dir;
  const std::u16string file = dir / u"long-file-name.bin";
  ASSERT_TRUE(kfptest::WriteBytes(file, "x"));
  FaultPlan plan;
  std::vector<std::u16string> seen;
  plan.AnswerText(FaultOp::kGetShortPathName, 1, u"C:\\LONG-F~1.BIN", u"long-file")
      .AnswerText(FaultOp::kEnvGet, 1, u"answered", u"KFP_ANSWERED", true)
      .AnswerText(FaultOp::kSystemFolder, 1, u"C:\\Elsewhere\\")
      .AnswerNth(FaultOp::kTrustVerify, 1, 0x800B0100u)
      .WithNative(0x800B0003)
      .OnCall(FaultOp::kDeleteFile,
              [&](const FaultPlan::Call& call) {
                seen.push_back(call.text);
                EXPECT_TRUE(kfptest::Exists(call.text)) << "acts before the call";
              })
      .FailFrom(FaultOp::kCreateDirectory, 1, kfp::kErrAccessDenied);
  {
    kfptest::ScopedFaults faults(&plan);
    std::u16string out;
    EXPECT_TRUE(kfp::Sys().files->GetShortPathName(file, &out).ok());
    EXPECT_EQ(out, u"C:\\LONG-F~1.BIN");
    out.clear();
    EXPECT_TRUE(kfp::Sys().files->GetShortPathName(file, &out).ok());
    EXPECT_NE(out, u"C:\\LONG-F~1.BIN") << "answered once only";
    for (int i = 0; i < 2; ++i) {
      std::u16string value;
      EXPECT_TRUE(kfp::Sys().environment->Get(u"KFP_ANSWERED", &value));
      EXPECT_EQ(value, u"answered");
    }
    EXPECT_EQ(kfp::Sys().system->SystemFolder(), u"C:\\Elsewhere\\");
    std::unique_ptr<kfp::TrustCheck> check = kfp::Sys().trust->Verify(file);
    EXPECT_EQ(check->status(), 0x800B0100u);
    EXPECT_EQ(check->last_error(), 0x800B0003u);
    EXPECT_TRUE(kfp::Sys().files->DeleteFile(file).ok());
    EXPECT_EQ(kfp::Sys().files->CreateDirectory(dir / u"a").code, kfp::kErrAccessDenied);
    plan.Drop(FaultOp::kCreateDirectory);
    EXPECT_TRUE(kfp::Sys().files->CreateDirectory(dir / u"b").ok()) << "dropped";
    EXPECT_EQ(plan.Calls(FaultOp::kCreateDirectory), 2);
    plan.ClearCounts();
    EXPECT_EQ(plan.Calls(FaultOp::kCreateDirectory), 0);
    out.clear();
    EXPECT_TRUE(kfp::Sys().files->GetShortPathName(dir / u"long-file-b", &out).ok());
    EXPECT_EQ(out, u"C:\\LONG-F~1.BIN") << "the countdown starts again";
  }
  EXPECT_EQ(seen, std::vector<std::u16string>{file});
}
