// Power helper stand-in: answers the power status and the low-battery box
// from a script file, so that a test can play "battery 10 %, then mains".
//
// The script is named by the environment variable KFP_POWERINFO_FILE (read
// at every call); without it, it is system/powerinfo in the machine image
// on Linux (KFP_MACHINE_IMAGE, else the folder "machine" beside this
// library) and powerinfo.txt beside this library on Windows. One answer per
// line, '#' starts a comment:
//   status ac 100      GetAcDcStatus: mains power, 100 %
//   status dc 10       GetAcDcStatus: battery, 10 %
//   status fail        GetAcDcStatus reports failure
//   choice 2           KfpMessageBox answers 2 (1 check again, 2 stop)
// The n-th call of an export takes the n-th line of its kind, later calls
// the last one. No script, or no line of the kind: mains power at 100 %,
// choice 1. Every call appends one line to the script's name + ".log":
//   "GetAcDcStatus ac 100" / "GetAcDcStatus fail" / "KfpMessageBox <hwnd hex> <choice>"
// The library unloads this file after every check, so the position is kept
// in that log, not in memory.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#define POWER_EXPORT extern "C" __declspec(dllexport)
#define POWER_API __cdecl
#else
#include <dlfcn.h>
#define POWER_EXPORT extern "C" __attribute__((visibility("default")))
#define POWER_API
#endif

namespace {

std::mutex g_lock;

std::string ParentOf(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string ScriptPath() {
#ifdef _WIN32
  char buf[1024];
  DWORD n = GetEnvironmentVariableA("KFP_POWERINFO_FILE", buf, sizeof buf);
  if (n > 0 && n < sizeof buf) return buf;
  HMODULE self = nullptr;
  GetModuleHandleExA(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCSTR>(&ScriptPath), &self);
  n = GetModuleFileNameA(self, buf, sizeof buf);
  if (n == 0 || n >= sizeof buf) return "powerinfo.txt";
  return ParentOf(std::string(buf, n)) + "\\powerinfo.txt";
#else
  const char* env = getenv("KFP_POWERINFO_FILE");
  if (env != nullptr && *env) return env;
  env = getenv("KFP_MACHINE_IMAGE");
  if (env != nullptr && *env) return std::string(env) + "/system/powerinfo";
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ScriptPath), &info) != 0 && info.dli_fname != nullptr)
    return ParentOf(info.dli_fname) + "/machine/system/powerinfo";
  return "machine/system/powerinfo";
#endif
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return lines;
  char buf[512];
  while (fgets(buf, sizeof buf, f) != nullptr) {
    std::string line(buf);
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ' ||
                             line.back() == '\t'))
      line.pop_back();
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos) continue;
    lines.push_back(line.substr(start));
  }
  fclose(f);
  return lines;
}

bool StartsWith(const std::string& s, const char* prefix) {
  return s.compare(0, strlen(prefix), prefix) == 0;
}

// The answer of the n-th call of the kind ("status " or "choice "), and
// n taken from the log. Empty when the script has none.
std::string NextAnswer(const std::string& script, const char* kind, const char* log_kind) {
  std::vector<std::string> answers;
  for (const std::string& line : ReadLines(script))
    if (StartsWith(line, kind)) answers.push_back(line.substr(strlen(kind)));
  size_t calls = 0;
  for (const std::string& line : ReadLines(script + ".log"))
    if (StartsWith(line, log_kind)) ++calls;
  if (answers.empty()) return std::string();
  return answers[calls < answers.size() ? calls : answers.size() - 1];
}

void AppendLog(const std::string& script, const std::string& line) {
  FILE* f = fopen((script + ".log").c_str(), "ab");
  if (f == nullptr) return;
  fputs(line.c_str(), f);
  fputc('\n', f);
  fclose(f);
}

}  // namespace

// Nonzero when the status was read: *ac is nonzero on mains power, 0 on
// battery; *percent is the charge.
POWER_EXPORT uint8_t POWER_API GetAcDcStatus(uint8_t* ac, uint32_t* percent) {
  std::lock_guard<std::mutex> hold(g_lock);
  std::string script = ScriptPath();
  std::string answer = NextAnswer(script, "status ", "GetAcDcStatus ");
  char mode[8] = "ac";
  unsigned value = 100;
  if (answer == "fail") {
    AppendLog(script, "GetAcDcStatus fail");
    return 0;
  }
  if (!answer.empty() && sscanf(answer.c_str(), "%7s %u", mode, &value) != 2) {
    AppendLog(script, "GetAcDcStatus fail");
    return 0;
  }
  bool on_mains = strcmp(mode, "dc") != 0;
  if (ac != nullptr) *ac = on_mains ? 1 : 0;
  if (percent != nullptr) *percent = value;
  AppendLog(script,
            std::string("GetAcDcStatus ") + (on_mains ? "ac " : "dc ") + std::to_string(value));
  return 1;
}

// The user's choice over `window`: 1 check again, 2 stop the update.
POWER_EXPORT int32_t POWER_API KfpMessageBox(void* window) {
  std::lock_guard<std::mutex> hold(g_lock);
  std::string script = ScriptPath();
  std::string answer = NextAnswer(script, "choice ", "KfpMessageBox ");
  int32_t choice = answer.empty() ? 1 : static_cast<int32_t>(strtol(answer.c_str(), nullptr, 10));
  char hwnd[32];
  snprintf(hwnd, sizeof hwnd, "%llx",
           static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(window)));
  AppendLog(script, std::string("KfpMessageBox ") + hwnd + " " + std::to_string(choice));
  return choice;
}
