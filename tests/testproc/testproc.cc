// Second process of the two-process tests. Commands:
//   guard <dir>       take the run guard, write <dir>/result with the code,
//                     hold it until <dir>/release exists
//   traceword <dir> <value>
//                     map the shared trace block, set its first word,
//                     write <dir>/ready, hold until <dir>/release exists
//   writelog <dir> <count> <tag>
//                     wait for <dir>/go, then append <count> history entries
//                     named "<tag> <i>" (the pause after each entry
//                     shortened to 1 ms)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "api/module.h"
#include "diag/history.h"
#include "base/text.h"
#include "platform/platform.h"
#include "platform/wrappers.h"

namespace {

bool Exists(const std::string& p) {
  std::ifstream f(p);
  return f.good();
}

void Write(const std::string& p, const std::string& text) {
  std::ofstream f(p + ".tmp", std::ios::binary);
  f << text;
  f.close();
  std::rename((p + ".tmp").c_str(), p.c_str());
}

void HoldUntilReleased(const std::string& dir) {
  for (int i = 0; i < 3000 && !Exists(dir + "/release"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Real but short waits: the writers still meet each other.
// The half-second pause after each entry shrinks to 1 ms; the short waits
// of a writer that retries a busy log stay real, or a loaded machine could
// use up its whole retry window in a few milliseconds.
class QuickProcess : public kfp::ProcessWrapper {
 public:
  using ProcessWrapper::ProcessWrapper;
  void Sleep(uint32_t ms) override {
    if (ms == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms <= 100 ? ms : 1));
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string cmd = argv[1];
  std::string dir = argv[2];
  if (cmd == "guard") {
    uint32_t r = kfp::AcquireRunInstance();
    char buf[32];
    snprintf(buf, sizeof buf, "0x%X", r);
    Write(dir + "/result", buf);
    HoldUntilReleased(dir);
    kfp::ReleaseRunInstance();
    return 0;
  }
  if (cmd == "traceword" && argc >= 4) {
    std::unique_ptr<kfp::SharedMemory> view;
    bool existed = false;
    if (!kfp::Sys().ipc->CreateSharedMemory(u"Global\\KELO_FLEETPATCH_SHARED_MEMORY", 64, &view,
                                            &existed).ok() || !view) {
      return 3;
    }
    uint32_t value = static_cast<uint32_t>(atoi(argv[3]));
    *reinterpret_cast<volatile uint32_t*>(view->data()) = value;
    Write(dir + "/ready", existed ? "existed" : "created");
    HoldUntilReleased(dir);
    return 0;
  }
  if (cmd == "writelog" && argc >= 5) {
    QuickProcess process(kfp::DefaultPlatform().process);
    kfp::Platform p = kfp::DefaultPlatform();
    p.process = &process;
    kfp::SetPlatform(&p);
    for (int i = 0; i < 3000 && !Exists(dir + "/go"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    int count = atoi(argv[3]);
    for (int i = 0; i < count; ++i) {
      std::u16string name = kfp::FromUtf8(std::string(argv[4]) + " " + std::to_string(i));
      kfp::WriteLog(1, 0, u"Installed", 2, name.c_str(), u"1.0", 1);
    }
    kfp::SetPlatform(nullptr);
    return 0;
  }
  return 2;
}
