#include "support/census.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <typeinfo>

#include "platform/environment.h"
#include "platform/trust.h"
#include "platform/wrappers.h"
#include "support/faults.h"
#include "support/seam.h"

namespace kfptest {

using kfp::SysError;
using std::u16string;

namespace {

std::atomic<bool> g_on{false};
std::atomic<bool> g_reached{false};
std::mutex g_lock;
std::set<std::string> g_injected;

void Hit() { g_reached = true; }

#define KFP_HIT(call) \
  Hit();              \
  return call

struct CFiles : kfp::FileSystemWrapper {
  using FileSystemWrapper::FileSystemWrapper;
  bool GetAttributes(const u16string& p, uint32_t* a) override { KFP_HIT(FileSystemWrapper::GetAttributes(p, a)); }
  SysError SetAttributes(const u16string& p, uint32_t a) override { KFP_HIT(FileSystemWrapper::SetAttributes(p, a)); }
  SysError CreateDirectory(const u16string& p) override { KFP_HIT(FileSystemWrapper::CreateDirectory(p)); }
  SysError RemoveDirectory(const u16string& p) override { KFP_HIT(FileSystemWrapper::RemoveDirectory(p)); }
  SysError DeleteFile(const u16string& p) override { KFP_HIT(FileSystemWrapper::DeleteFile(p)); }
  SysError MoveFile(const u16string& f, const u16string& t, bool r) override { KFP_HIT(FileSystemWrapper::MoveFile(f, t, r)); }
  SysError CopyFile(const u16string& f, const u16string& t, bool x) override { KFP_HIT(FileSystemWrapper::CopyFile(f, t, x)); }
  SysError ListDirectory(const u16string& d, std::vector<kfp::DirEntry>* e) override { KFP_HIT(FileSystemWrapper::ListDirectory(d, e)); }
  SysError OpenFile(const u16string& p, kfp::FileAccess a, kfp::FileDisposition d, uint32_t s,
                    std::unique_ptr<kfp::File>* f) override { KFP_HIT(FileSystemWrapper::OpenFile(p, a, d, s, f)); }
  SysError GetFreeSpace(const u16string& p, uint64_t* b) override { KFP_HIT(FileSystemWrapper::GetFreeSpace(p, b)); }
  SysError GetShortPathName(const u16string& p, u16string* o) override { KFP_HIT(FileSystemWrapper::GetShortPathName(p, o)); }
  SysError GetFileStamp(const u16string& p, kfp::FileStamp* s) override { KFP_HIT(FileSystemWrapper::GetFileStamp(p, s)); }
};
struct CSecurity : kfp::SecurityWrapper {
  using SecurityWrapper::SecurityWrapper;
  bool TakeOwnership(const u16string& p) override { KFP_HIT(SecurityWrapper::TakeOwnership(p)); }
  bool SetPermission(const u16string& p, const u16string& a, uint32_t m) override { KFP_HIT(SecurityWrapper::SetPermission(p, a, m)); }
  u16string CurrentUserName() override { KFP_HIT(SecurityWrapper::CurrentUserName()); }
};
struct CProfile : kfp::ProfileWrapper {
  using ProfileWrapper::ProfileWrapper;
  u16string GetString(const u16string& s, const u16string& k, const u16string& d, const u16string& f,
                      size_t c) override { KFP_HIT(ProfileWrapper::GetString(s, k, d, f, c)); }
  uint32_t GetInt(const u16string& s, const u16string& k, int32_t d, const u16string& f) override { KFP_HIT(ProfileWrapper::GetInt(s, k, d, f)); }
  bool WriteString(const u16string& s, const u16string& k, const char16_t* v, const u16string& f) override { KFP_HIT(ProfileWrapper::WriteString(s, k, v, f)); }
};
struct CRegistry : kfp::RegistryWrapper {
  using RegistryWrapper::RegistryWrapper;
  SysError OpenKey(kfp::RegRoot r, const u16string& p, kfp::RegView v, bool w, std::unique_ptr<kfp::RegKey>* k) override { KFP_HIT(RegistryWrapper::OpenKey(r, p, v, w, k)); }
  SysError CreateKey(kfp::RegRoot r, const u16string& p, kfp::RegView v, std::unique_ptr<kfp::RegKey>* k) override { KFP_HIT(RegistryWrapper::CreateKey(r, p, v, k)); }
};
struct CIpc : kfp::IpcWrapper {
  using IpcWrapper::IpcWrapper;
  SysError CreateMutex(const u16string& n, std::unique_ptr<kfp::Handle>* m, bool* e) override { KFP_HIT(IpcWrapper::CreateMutex(n, m, e)); }
  SysError OpenMutex(const u16string& n, std::unique_ptr<kfp::Handle>* m) override { KFP_HIT(IpcWrapper::OpenMutex(n, m)); }
  SysError OpenSharedMemory(const u16string& n, size_t s, std::unique_ptr<kfp::SharedMemory>* v) override { KFP_HIT(IpcWrapper::OpenSharedMemory(n, s, v)); }
  SysError CreateSharedMemory(const u16string& n, size_t s, std::unique_ptr<kfp::SharedMemory>* v, bool* e) override { KFP_HIT(IpcWrapper::CreateSharedMemory(n, s, v, e)); }
};
struct CUi : kfp::UiWrapper {
  using UiWrapper::UiWrapper;
  uint32_t RegisterWindowMessage(const u16string& n) override { KFP_HIT(UiWrapper::RegisterWindowMessage(n)); }
  bool PostMessage(kfp::WindowHandle w, uint32_t m, uintptr_t a, intptr_t b) override { KFP_HIT(UiWrapper::PostMessage(w, m, a, b)); }
  kfp::WindowHandle FindWindow(const u16string& t) override { KFP_HIT(UiWrapper::FindWindow(t)); }
  int MessageBox(const u16string& t, const u16string& c, uint32_t y, kfp::WindowHandle o) override { KFP_HIT(UiWrapper::MessageBox(t, c, y, o)); }
};
// Trace output and the thread id serve every line of the trace; they do not
// count as reaching the system.
struct CProcess : kfp::ProcessWrapper {
  using ProcessWrapper::ProcessWrapper;
  u16string HostExecutablePath() override { KFP_HIT(ProcessWrapper::HostExecutablePath()); }
  u16string ModulePath() override { KFP_HIT(ProcessWrapper::ModulePath()); }
  void PinModule() override { KFP_HIT(ProcessWrapper::PinModule()); }
  SysError LoadLibrary(const u16string& p, std::unique_ptr<kfp::Library>* l) override { KFP_HIT(ProcessWrapper::LoadLibrary(p, l)); }
  kfp::LocalTime GetLocalTime() override { KFP_HIT(ProcessWrapper::GetLocalTime()); }
  void Sleep(uint32_t ms) override { KFP_HIT(ProcessWrapper::Sleep(ms)); }
  bool UserDefaultUILanguage(uint16_t* l) override { KFP_HIT(ProcessWrapper::UserDefaultUILanguage(l)); }
  std::string ToAnsi(const u16string& t) override { KFP_HIT(ProcessWrapper::ToAnsi(t)); }
  u16string FromAnsi(const std::string& t) override { KFP_HIT(ProcessWrapper::FromAnsi(t)); }
  bool CreateUuid(std::string* t) override { KFP_HIT(ProcessWrapper::CreateUuid(t)); }
};
struct CFirmware : kfp::FirmwareWrapper {
  using FirmwareWrapper::FirmwareWrapper;
  SysError GetSmbiosTable(std::vector<uint8_t>* r) override { KFP_HIT(FirmwareWrapper::GetSmbiosTable(r)); }
  SysError GetSmbiosTableFromWmi(std::vector<uint8_t>* t) override { KFP_HIT(FirmwareWrapper::GetSmbiosTableFromWmi(t)); }
  bool OpenDevice(const u16string& p) override { KFP_HIT(FirmwareWrapper::OpenDevice(p)); }
  SysError EnumerateAcpiDevices(std::vector<u16string>* i) override { KFP_HIT(FirmwareWrapper::EnumerateAcpiDevices(i)); }
};
struct CCrypto : kfp::CryptoWrapper {
  using CryptoWrapper::CryptoWrapper;
  kfp::CryptoResult OpenAes(bool e, const uint8_t* k, const uint8_t* i, std::unique_ptr<kfp::AesCbc>* c) override { KFP_HIT(CryptoWrapper::OpenAes(e, k, i, c)); }
  kfp::CryptoResult OpenSha256(std::unique_ptr<kfp::Sha256>* h) override { KFP_HIT(CryptoWrapper::OpenSha256(h)); }
  kfp::CryptoResult VerifyPss(const uint8_t* a, size_t b, const uint8_t* c, size_t d, const uint8_t* e,
                              size_t f, uint32_t g) override { KFP_HIT(CryptoWrapper::VerifyPss(a, b, c, d, e, f, g)); }
};
struct CHttp : kfp::HttpWrapper {
  using HttpWrapper::HttpWrapper;
  SysError OpenSession(const u16string& a, std::unique_ptr<kfp::HttpSession>* s) override { KFP_HIT(HttpWrapper::OpenSession(a, s)); }
  SysError CanonicalizeUrl(const u16string& u, uint32_t f, u16string* c) override { KFP_HIT(HttpWrapper::CanonicalizeUrl(u, f, c)); }
  SysError CrackUrl(const u16string& u, kfp::CrackedUrl* p) override { KFP_HIT(HttpWrapper::CrackUrl(u, p)); }
};
struct CSystem : kfp::SystemInfoWrapper {
  using SystemInfoWrapper::SystemInfoWrapper;
  bool IsWow64() override { KFP_HIT(SystemInfoWrapper::IsWow64()); }
  bool GetVersion(uint32_t* p) override { KFP_HIT(SystemInfoWrapper::GetVersion(p)); }
  bool GetProductInfo(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t* t) override { KFP_HIT(SystemInfoWrapper::GetProductInfo(a, b, c, d, t)); }
  bool GetNtVersionNumbers(uint32_t* a, uint32_t* b, uint32_t* c) override { KFP_HIT(SystemInfoWrapper::GetNtVersionNumbers(a, b, c)); }
};
struct CDevices : kfp::DevicesWrapper {
  using DevicesWrapper::DevicesWrapper;
  SysError OpenPresentDevices(std::unique_ptr<kfp::DeviceSet>* s) override { KFP_HIT(DevicesWrapper::OpenPresentDevices(s)); }
};
struct CTasks : kfp::TaskSchedulerWrapper {
  using TaskSchedulerWrapper::TaskSchedulerWrapper;
  kfp::TaskResult Connect(std::unique_ptr<kfp::TaskSession>* s) override { KFP_HIT(TaskSchedulerWrapper::Connect(s)); }
};
struct CAccounts : kfp::AccountsWrapper {
  using AccountsWrapper::AccountsWrapper;
  SysError QueryWmiStrings(const u16string& q, const u16string& p, std::vector<u16string>* v,
                           kfp::WmiStep* f) override { KFP_HIT(AccountsWrapper::QueryWmiStrings(q, p, v, f)); }
  SysError LookupSidName(const u16string& s, u16string* n) override { KFP_HIT(AccountsWrapper::LookupSidName(s, n)); }
};
struct CLocale : kfp::LocaleWrapper {
  using LocaleWrapper::LocaleWrapper;
  uint32_t SystemDefaultLcid() override { KFP_HIT(LocaleWrapper::SystemDefaultLcid()); }
  uint32_t UserGeoNation() override { KFP_HIT(LocaleWrapper::UserGeoNation()); }
};
struct CXml : kfp::XmlWrapper {
  using XmlWrapper::XmlWrapper;
  kfp::XmlLoad LoadFile(const u16string& p, kfp::XmlNode* r, kfp::XmlParseError* e) override { KFP_HIT(XmlWrapper::LoadFile(p, r, e)); }
  kfp::XmlLoad StreamFile(const u16string& p, kfp::XmlStreamVisitor* v, kfp::XmlParseError* e) override { KFP_HIT(XmlWrapper::StreamFile(p, v, e)); }
  kfp::XmlLoad LoadText(const u16string& t, kfp::XmlNode* r, kfp::XmlParseError* e) override { KFP_HIT(XmlWrapper::LoadText(t, r, e)); }
};
struct CProcesses : kfp::ProcessesWrapper {
  using ProcessesWrapper::ProcessesWrapper;
  SysError ShellExecute(const kfp::ShellExecuteRequest& r, std::unique_ptr<kfp::ChildProcess>* c) override { KFP_HIT(ProcessesWrapper::ShellExecute(r, c)); }
  void PumpMessages() override { KFP_HIT(ProcessesWrapper::PumpMessages()); }
};
struct CTrust : kfp::TrustWrapper {
  using TrustWrapper::TrustWrapper;
  std::unique_ptr<kfp::TrustCheck> Verify(const u16string& p) override { KFP_HIT(TrustWrapper::Verify(p)); }
};
struct CEnvironment : kfp::EnvironmentWrapper {
  using EnvironmentWrapper::EnvironmentWrapper;
  bool Expand(const u16string& t, size_t c, u16string* o) override { KFP_HIT(EnvironmentWrapper::Expand(t, c, o)); }
  bool Set(const u16string& n, const char16_t* v) override { KFP_HIT(EnvironmentWrapper::Set(n, v)); }
  bool Get(const u16string& n, u16string* v) override { KFP_HIT(EnvironmentWrapper::Get(n, v)); }
};
#undef KFP_HIT

// One counting layer per slot, over the services the slot had before any
// test installed one; they live for the whole run.
struct Layer {
  Layer(const PlatformSlot& s, const kfp::Platform& p)
      : slot(s), real(p), files(p.files), security(p.security), profile(p.profile),
        registry(p.registry), ipc(p.ipc), ui(p.ui), process(p.process), firmware(p.firmware),
        crypto(p.crypto), http(p.http), system(p.system), devices(p.devices), tasks(p.tasks),
        accounts(p.accounts), locale(p.locale), xml(p.xml), processes(p.processes),
        trust(p.trust), environment(p.environment) {
    counting.files = &files; counting.security = &security; counting.profile = &profile;
    counting.registry = &registry; counting.ipc = &ipc; counting.ui = &ui;
    counting.process = &process; counting.firmware = &firmware; counting.crypto = &crypto;
    counting.http = &http; counting.system = &system; counting.devices = &devices;
    counting.tasks = &tasks; counting.accounts = &accounts; counting.locale = &locale;
    counting.xml = &xml; counting.processes = &processes; counting.trust = &trust;
    counting.environment = &environment;
  }
  PlatformSlot slot;
  kfp::Platform real;      // the backend's own services
  kfp::Platform counting;  // the counters over them
  CFiles files; CSecurity security; CProfile profile; CRegistry registry; CIpc ipc; CUi ui;
  CProcess process; CFirmware firmware; CCrypto crypto; CHttp http; CSystem system;
  CDevices devices; CTasks tasks; CAccounts accounts; CLocale locale; CXml xml;
  CProcesses processes; CTrust trust; CEnvironment environment;
};

#define KFP_MEMBERS(X)                                                                \
  X(files) X(security) X(profile) X(registry) X(ipc) X(ui) X(process) X(firmware) \
  X(crypto) X(http) X(system) X(devices) X(tasks) X(accounts) X(locale) X(xml)   \
  X(processes) X(trust) X(environment)

std::vector<Layer*>& Layers() {
  static std::vector<Layer*> layers;
  return layers;
}

Layer* LayerOf(void (*install)(const kfp::Platform*)) {
  for (Layer* l : Layers())
    if (l->slot.install == install) return l;
  return nullptr;
}

// Notes every service of `record` that is neither a counter of `layer`
// nor its backend's own, nor a pure observer (observers forward every call
// unchanged and note their own answers when a test makes them give some).
void NoteReplaced(Layer* layer, const kfp::Platform& record) {
  std::lock_guard<std::mutex> hold(g_lock);
#define KFP_NOTE(m)                                                              \
  if (record.m != nullptr && record.m != layer->counting.m &&                    \
      record.m != layer->real.m && dynamic_cast<Observer*>(record.m) == nullptr) \
    g_injected.insert(#m);
  KFP_MEMBERS(KFP_NOTE)
#undef KFP_NOTE
}

class Listener : public testing::EmptyTestEventListener {
 public:
  explicit Listener(FILE* out) : out_(out) {}
  void OnTestStart(const testing::TestInfo&) override {
    g_reached = false;
    {
      std::lock_guard<std::mutex> hold(g_lock);
      g_injected.clear();
    }
    // Services a suite installed for all of its tests count in each.
    bool overridden = false;
    for (Layer* l : Layers()) NoteReplaced(l, l->slot.current(&overridden));
  }
  void OnTestEnd(const testing::TestInfo& t) override {
    // A test that put the default back by hand took the counters away: its
    // own replacements were not seen, so the line says so.
    for (Layer* l : Layers()) {
      bool overridden = false;
      l->slot.current(&overridden);
      if (overridden) continue;
      {
        std::lock_guard<std::mutex> hold(g_lock);
        g_injected.insert("unseen (counters removed)");
      }
      l->slot.install(&l->counting);
    }
    std::string injected;
    {
      std::lock_guard<std::mutex> hold(g_lock);
      for (const auto& s : g_injected) injected += (injected.empty() ? "" : ",") + s;
    }
    const char* result = t.result()->Skipped() ? "skipped" : t.result()->Passed() ? "passed" : "failed";
    std::fprintf(out_, "%s.%s\t%s\t%s\t%s\n", t.test_suite_name(), t.name(), result,
                 g_reached ? "os" : "-", injected.empty() ? "-" : injected.c_str());
    std::fflush(out_);
  }

 private:
  FILE* out_;
};

}  // namespace

bool CensusOn() { return g_on; }

void CensusAdoptChild(const std::string& file) {
  if (!g_on) return;
  FILE* in = std::fopen(file.c_str(), "r");
  if (in == nullptr) return;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, in) != nullptr) {
    // name, result, reached, replaced (tab-separated, the last ends the line)
    std::string line(buf);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    size_t a = line.find('\t'), b = line.find('\t', a + 1), c = line.find('\t', b + 1);
    if (a == std::string::npos || b == std::string::npos || c == std::string::npos) continue;
    if (line.compare(b + 1, c - b - 1, "os") == 0) Hit();
    std::string rest = line.substr(c + 1);
    if (rest == "-") continue;
    std::lock_guard<std::mutex> hold(g_lock);
    for (size_t from = 0; from <= rest.size();) {
      size_t to = rest.find(',', from);
      if (to == std::string::npos) to = rest.size();
      if (to > from) g_injected.insert(rest.substr(from, to - from));
      from = to + 1;
    }
  }
  std::fclose(in);
}

void CensusStart() {
  const char* file = std::getenv("KFP_SEAM_CENSUS");
  if (file == nullptr || *file == 0) return;
  FILE* out = std::fopen(file, "w");
  // Test programs started as children must not write over it.
  SetEnv("KFP_SEAM_CENSUS", nullptr);
  if (out == nullptr) return;
  g_on = true;
  CensusAttach(CoreSlot());
  testing::UnitTest::GetInstance()->listeners().Append(new Listener(out));
}

void CensusAttach(const PlatformSlot& slot) {
  if (!g_on || LayerOf(slot.install) != nullptr) return;
  bool overridden = false;
  Layer* layer = new Layer(slot, slot.current(&overridden));
  Layers().push_back(layer);
  slot.install(&layer->counting);
}

void CensusInstalling(const PlatformSlot& slot, kfp::Platform* record) {
  if (!g_on) return;
  Layer* layer = LayerOf(slot.install);
  if (layer == nullptr) return;
  // A record made from the backend's own services gets the counters instead.
#define KFP_COUNT(m) \
  if (record->m == layer->real.m) record->m = layer->counting.m;
  KFP_MEMBERS(KFP_COUNT)
#undef KFP_COUNT
  NoteReplaced(layer, *record);
}

kfp::Platform RealPlatform() {
  Layer* core = g_on ? LayerOf(&kfp::SetPlatform) : nullptr;
  return core != nullptr ? core->counting : kfp::DefaultPlatform();
}

void CensusNoteInjection(const char* what) {
  if (!g_on) return;
  std::lock_guard<std::mutex> hold(g_lock);
  g_injected.insert(what);
}

void CensusNoteShipped() { g_reached = true; }

}  // namespace kfptest
