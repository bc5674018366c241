// Installer stand-in (KfpInstall.exe) for test and demo packages: it leaves
// what a real installer leaves, so that the library's final verification
// finds it. Its parameters are actions, worked through in order:
//
//   app <name> <version>          uninstall entry HKLM\...\Uninstall\<name>
//                                 with DisplayName and DisplayVersion
//   value <key> <name> <text>     REG_SZ <name> = <text> under HKLM\<key>
//                                 (a driver's or a hotfix's version key)
//   shutdown                      drops the marker file kfpshutdown into the
//                                 current folder (the package folder)
//   restart                       only journalled: a restart is the
//                                 catalogue's word (the item's reboot flag)
//   exit <n>                      ends with exit code n (e.g. 3010)
//
// Names with spaces are given with '+' for each space ("KELO+Audio").
// Every start is appended to KfpInstall.log beside the program.
//
// The values are written as a 32-bit program writes them (see
// common/machine_registry.h for the Linux machine image).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "machine_registry.h"

namespace {

constexpr const char* kUninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

std::string Spaces(std::string s) {
  for (char& c : s)
    if (c == '+') c = ' ';
  return s;
}

bool SetSz(const std::string& key, const std::string& name, const std::string& text) {
  return companion::SetMachineValue(key, name, companion::kRegSz, companion::Utf16Bytes(text));
}

}  // namespace

int main(int argc, char** argv) {
  companion::SetStartedPath(argc > 0 ? argv[0] : nullptr);
  int code = 0;
  std::string journal;
  for (int i = 1; i < argc; ++i) {
    const std::string action = argv[i];
    if (action == "app" && i + 2 < argc) {
      const std::string name = Spaces(argv[i + 1]), version = argv[i + 2];
      const std::string key = std::string(kUninstall) + "\\" + name;
      bool ok = SetSz(key, "DisplayName", name) && SetSz(key, "DisplayVersion", version);
      journal += "app " + name + " " + version + (ok ? "" : " FAILED") + "\n";
      if (!ok) code = 1;
      i += 2;
    } else if (action == "value" && i + 3 < argc) {
      bool ok = SetSz(Spaces(argv[i + 1]), Spaces(argv[i + 2]), Spaces(argv[i + 3]));
      journal += "value " + Spaces(argv[i + 1]) + (ok ? "" : " FAILED") + "\n";
      if (!ok) code = 1;
      i += 3;
    } else if (action == "shutdown") {
      FILE* f = fopen("kfpshutdown", "wb");
      if (f != nullptr) fclose(f);
      journal += "shutdown\n";
    } else if (action == "restart") {
      journal += "restart\n";
    } else if (action == "exit" && i + 1 < argc) {
      code = atoi(argv[++i]);
    } else {
      journal += "unknown " + action + "\n";
      code = 2;
    }
  }
#ifdef _WIN32
  const std::string log_path = companion::OwnFolder() + "\\KfpInstall.log";
#else
  const std::string log_path = companion::OwnFolder() + "/KfpInstall.log";
#endif
  if (FILE* log = fopen(log_path.c_str(), "ab")) {
    fputs(journal.c_str(), log);
    fclose(log);
  }
  return code;
}
