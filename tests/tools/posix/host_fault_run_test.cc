// FleetPatch.exe update against an update server that fails one package of
// three: the run ends in time, the failed item has its history entry with
// the text of its cause, the other two are installed and verified, and the
// exit code says that something failed; Ctrl-C during a stalled download
// ends the program at once with exit 6.
//
// The host runs from a folder of its own with the test build of the
// library, its settings (the server's addresses, short package limits) and
// the message texts beside it; the index is signed with the fixtures'
// maker, the packages carry the installer companion as their setup.exe.
// Linux only: it starts the programs and sends the signal natively.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "state/module.h"
#include "base/text.h"
#include "platform/platform.h"
#include "platform/posix/image.h"
#include "sysinfo/inventory.h"
#include "support/child_process.h"
#include "support/http_servers.h"
#include "support/http_servers_impl.h"
#include "support/index_fixtures.h"
#include "support/platform_scratch.h"
#include "support/seam.h"
#include "support/smbios_builder.h"
#include "support/test_env.h"

extern char** environ;

namespace {

using kfptest::HttpFault;
using kfptest::HttpServers;
namespace fs = std::filesystem;

constexpr const char* kModel = "KeloBook Pro 15";

std::string Native(const std::u16string& windows_path) {
  std::string n;
  EXPECT_TRUE(kfp::posix::MapPath(windows_path, &n).ok());
  return n;
}

// A started host program with its standard output in a file.
class HostProcess {
 public:
  HostProcess(const std::string& exe, const std::vector<std::string>& args,
              const std::vector<std::string>& extra_env, const std::string& out_file) {
    std::vector<std::string> argv_s = {exe};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_s) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    std::vector<std::string> env_s;
    for (char** e = environ; *e != nullptr; ++e) env_s.push_back(*e);
    env_s.insert(env_s.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> envp;
    for (std::string& e : env_s) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    started_ = posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~HostProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Wait();
    }
  }
  bool started() const { return started_; }
  void Interrupt() { kill(pid_, SIGINT); }
  // The exit code, or -1 (also when it did not end within `ms`).
  int Wait(int ms = 600000) {
    for (int waited = 0; pid_ > 0 && waited <= ms; waited += 5) {
      int status = 0;
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
  }

 private:
  pid_t pid_ = 0;
  bool started_ = false;
};

struct Package {
  const char* title;  // the catalogue name; the display name adds " display"
  const char* file;   // under pub/pkg/
  bool installs;      // carries the installer companion; else a small data file
};
const Package kPackages[] = {
    {"KFP Fault A", "a.zip", true},
    {"KFP Fault B", "faulty-b.zip", false},  // the one the server fails
    {"KFP Fault C", "c.zip", true},
};

class HostFaultRun : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(kfptest::IndexFixtures().empty()) << kfptest::IndexFixturesWhy();
    servers_ = HttpServers::Get();
    if (servers_ == nullptr) GTEST_SKIP() << HttpServers::Why();
    work_ = kfptest::TempDir();
    host_ = work_ + "/host";
    fs::create_directories(host_);
    const std::string bin = kfptest::BuildDir() + "/bin/";
    for (const char* f : {"FleetPatch.exe", "libkfpcore_testing.so", "evtrace.dll"})
      fs::copy_file(bin + f, host_ + "/" + f);
    fs::copy_file(kfptest::SourceDir() + "/demo/kfpcore.ini", host_ + "/kfpcore.ini");
    root_ = kfp::ToUtf8(kfptest::UniqueName("hostrun"));
    kfptest::SmbiosBuilder b;
    b.Bios("KELO", "KB15.107")
        .System("KELO Computer Inc.", kModel, "KB15-0042")
        .Board("KELO Computer Inc.", "KB15-MB", "MB-0042")
        .Enclosure(0x0A)
        .End();
    smbios_ = work_ + "/notebook.smbios";
    kfptest::WriteTextFile(smbios_, std::string(b.table().begin(), b.table().end()));
    Clean();
  }

  void TearDown() override {
    if (servers_ == nullptr) return;
    Clean();
  }

  void Clean() {
    for (const char16_t* f : {u"log.xml", u"logtrack.txt", u"list.ini", u"idx.ini", u"model.cdat",
                              u"model.dat", u"process.xml", u"kfpdebug"})
      kfp::Sys().files->DeleteFile(kfp::DataFile(f));
    kfptest::RemoveTree(kfp::DataFile(u"Temp"));
    for (const Package& p : kPackages) {
      const std::u16string key =
          std::u16string(kfp::kUninstallRoot) + u"\\" + kfp::FromUtf8(p.title);
      kfptest::DeleteKeyTree(kfp::RegRoot::kLocalMachine, key, kfp::RegView::k32);
      kfptest::DeleteKeyTree(kfp::RegRoot::kLocalMachine, key, kfp::RegView::k64);
    }
  }

  static std::string Run(const std::vector<std::string>& args, std::string* out = nullptr) {
    std::string ignored;
    int rc = kfptest::RunAndCapture(args[0], {args.begin() + 1, args.end()},
                                    out != nullptr ? out : &ignored);
    EXPECT_EQ(rc, 0) << args[0] << " " << args[1];
    return out != nullptr ? *out : std::string();
  }

  // An older version of each application is installed: the catalogue
  // offers updates of installed applications only.
  void InstallOldVersions() {
    for (const Package& p : kPackages) {
      std::unique_ptr<kfp::RegKey> key;
      const std::u16string title = kfp::FromUtf8(p.title);
      ASSERT_TRUE(kfp::Sys()
                      .registry
                      ->CreateKey(kfp::RegRoot::kLocalMachine,
                                  std::u16string(kfp::kUninstallRoot) + u"\\" + title,
                                  kfp::RegView::k32, &key)
                      .ok());
      for (const auto& v : {std::make_pair(u"DisplayName", title),
                            std::make_pair(u"DisplayVersion", std::u16string(u"0.9"))})
        ASSERT_TRUE(key->SetValue(v.first, kfp::kRegSz, v.second.c_str(),
                                  (v.second.size() + 1) * sizeof(char16_t))
                        .ok());
    }
  }

  // The three packages and the signed index on the server, the settings
  // beside the library pointing at the server with `fault`.
  void Publish(HttpFault fault, const std::string& package_limits) {
    InstallOldVersions();
    kfptest::MakeDirs(kfp::DataPath());
    ASSERT_TRUE(kfptest::WriteBytes(kfp::DataFile(u"kfpdebug"), ""));
    const std::string maker = Native(kfptest::IndexFixture("maker"));
    const std::string publish = kfptest::BuildDir() + "/bin/kfp-publish";
    std::string items;
    int index = 1;
    for (const Package& p : kPackages) {
      const std::string stage =
          work_ + "/stage-" + std::to_string(++published_) + "-" + std::to_string(index);
      fs::create_directories(stage);
      std::string member;
      if (p.installs) {
        member = stage + "/setup.exe";
        fs::copy_file(kfptest::BuildDir() + "/bin/KfpInstall.exe", member);
      } else {
        member = stage + "/data.bin";
        kfptest::WriteTextFile(member, kfptest::Pattern(6000, static_cast<unsigned>(index)));
      }
      const std::string zip = stage + "/" + p.file;
      ASSERT_EQ(std::system(("zip -q -X -0 -j '" + zip + "' '" + member + "'").c_str()), 0);
      std::string sig;
      Run({publish, "sign-package", maker, zip}, &sig);
      while (!sig.empty() && (sig.back() == '\n' || sig.back() == '\r')) sig.pop_back();
      const std::string bytes = kfptest::ReadTextFile(zip);
      ASSERT_TRUE(servers_->Put(root_ + "/pub/pkg/" + p.file, bytes));
      std::string plus = p.title;
      for (char& c : plus)
        if (c == ' ') c = '+';
      items += std::string("<item name=\"") + p.title +
               "\"><os>Win10(64), Win11(64)</os><type>AP</type><version>1.0</version>" + "<size>" +
               std::to_string(bytes.size()) + "</size><zip-path>pub/pkg/" + p.file +
               "</zip-path><zip-hash>" + std::string(64, '0') + "</zip-hash><pack-sig>" + sig +
               "</pack-sig><path>C:\\KELO\\Fault</path><execute>setup.exe%%%app " + plus +
               " 1.0</execute><description l_id=\"1033\" title=\"" + p.title +
               " display\">A package of the fault run.</description><index>" +
               std::to_string(index) + "</index><severity>2</severity>" +
               "<release-date>1400000000</release-date></item>\n";
      ++index;
    }
    const std::string catalogue = work_ + "/catalogue.xml";
    kfptest::WriteTextFile(catalogue, std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") +
                                          "<product name=\"" + kModel + "\" rt=\"2026-12-01\">\n" +
                                          items + "</product>\n");
    const std::string dat = work_ + "/index.dat";
    Run({publish, "index", maker, catalogue, kModel, dat});
    ASSERT_TRUE(servers_->Put(root_ + "/pub/KELO/FleetPatch/Release/Notebook/" + kModel + ".dat",
                              kfptest::ReadTextFile(dat)));

    // The fixtures' settings with this server and these limits.
    std::string ini;
    for (const std::string& line : Lines(kfptest::ReadTextFile(maker + "/kfpsettings.ini"))) {
      if (line.rfind("HttpBase=", 0) == 0 || line.rfind("HttpsBase=", 0) == 0) continue;
      ini += line + "\r\n";
      if (line == "[Deployment]") {
        ini += "HttpBase=" + kfp::ToUtf8(servers_->Url(fault, false, root_ + "/")) + "\r\n";
        ini += "HttpsBase=" + kfp::ToUtf8(servers_->Url(fault, true, root_ + "/")) + "\r\n";
        ini += package_limits;
      }
    }
    kfptest::WriteTextFile(host_ + "/kfpsettings.ini", ini);
  }

  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::string line;
    for (char c : text) {
      if (c == '\n') {
        out.push_back(line);
        line.clear();
      } else if (c != '\r') {
        line += c;
      }
    }
    if (!line.empty()) out.push_back(line);
    return out;
  }

  std::unique_ptr<HostProcess> StartUpdate() {
    std::remove(kfp::posix::ImagePath("debug/output.log").c_str());
    std::unique_ptr<HostProcess> p(new HostProcess(
        host_ + "/FleetPatch.exe", {"--library", host_ + "/libkfpcore_testing.so", "update"},
        {"KFP_TEST_SMBIOS=" + smbios_, "KFP_EVTRACE_FILE=" + work_ + "/trace.log"},
        work_ + "/out.txt"));
    EXPECT_TRUE(p->started());
    return p;
  }
  std::string Output() { return kfptest::ReadTextFile(work_ + "/out.txt"); }
  // The library's trace (kfpdebug is on) and journal, for a failure's
  // message.
  std::string TraceTail() {
    std::string t = kfptest::ReadTextFile(kfp::posix::ImagePath("debug/output.log"));
    t = t.size() > 12000 ? t.substr(t.size() - 12000) : t;
    return t + "\njournal:\n" + kfptest::ReadBytes(kfp::DataFile(u"logtrack.txt"));
  }

  std::string History() {
    std::string bytes = kfptest::ReadBytes(kfp::DataFile(u"log.xml"));
    std::u16string text;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
      text += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                    (static_cast<uint8_t>(bytes[i + 1]) << 8));
    return kfp::ToUtf8(text);
  }
  static bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  }

  HttpServers* servers_ = nullptr;
  std::string work_, host_, root_, smbios_;
  int published_ = 0;
};

// One package fails (the server's fault, with short package limits in the
// settings); the others are installed and verified, and the host exits 1
// naming the cause.
TEST_F(HostFaultRun, OnePackageFailsTheOthersAreInstalledAndTheExitSaysSo) {
  struct Case {
    HttpFault fault;
    const char* cause_text;  // the history text of the failed item
  } cases[] = {
      {HttpFault::kSilence, "The update server stopped sending data"},
      {HttpFault::kChanging, "The signature of the file from the update server is not valid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(kfptest::FaultName(c.fault));
    Clean();
    Publish(c.fault, "PackageNoProgressMs=300\r\nPackageStallMs=800\r\n");
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<HostProcess> host = StartUpdate();
    const int exit = host->Wait(240000);
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    const std::string out = Output();
    EXPECT_EQ(exit, 1) << out << TraceTail();
    EXPECT_LT(seconds.count(), 60) << out;
    RecordProperty(std::string("seconds_") + kfptest::FaultName(c.fault),
                   static_cast<int>(seconds.count()));
    EXPECT_TRUE(Has(out, std::string("failed       : KFP Fault B display: ") + c.cause_text))
        << out;
    const std::string history = History();
    EXPECT_TRUE(Has(history, "status=\"0\" type=\"3\" name=\"KFP Fault B display\"")) << history;
    EXPECT_TRUE(Has(history, c.cause_text)) << history;
    for (const char* ok : {"KFP Fault A display", "KFP Fault C display"})
      EXPECT_TRUE(Has(history, std::string("status=\"1\" type=\"3\" name=\"") + ok + "\""))
          << history;
  }
}

// Ctrl-C while the download waits on a silent server, with the default
// limits of a minute and more: the host ends within 3 s, cancelled.
TEST_F(HostFaultRun, CtrlCDuringAStalledDownloadEndsTheHostAtOnce) {
  Publish(HttpFault::kSilence, "");
  std::unique_ptr<HostProcess> host = StartUpdate();
  const std::string faulty = root_ + "/pub/pkg/faulty-b.zip";
  for (int waited = 0; servers_->Requests(HttpFault::kSilence, faulty).empty(); waited += 10) {
    ASSERT_LT(waited, 60000) << "the faulty package was never asked for: " << Output();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // in its wait by now
  const auto start = std::chrono::steady_clock::now();
  host->Interrupt();
  const int exit = host->Wait(10000);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  EXPECT_EQ(exit, 6) << Output() << TraceTail();
  EXPECT_LT(ms.count(), 3000) << Output();
  RecordProperty("exit_ms", static_cast<int>(ms.count()));
}

}  // namespace
