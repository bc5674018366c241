// Second process of the two-process tests. Commands:
//   guard <dir>       take the run guard, write <dir>/result with the code,
//                     hold it until <dir>/release exists
//   traceword <dir> <value>
//                     map the shared trace block, set its first word,
//                     write <dir>/ready, hold until <dir>/release exists
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "api/module.h"
#include "platform/platform.h"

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
  return 2;
}
