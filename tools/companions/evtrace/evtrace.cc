// Trace collector: appends every line it receives to a file.
//
// The file is named by the environment variable KFP_EVTRACE_FILE (read at
// every line, so a test can point it elsewhere), else
// evtrace.log in the current folder. Each line is written with one call
// under an in-process lock, followed by a line break when the sender's
// text has none, so concurrent senders never mix their lines.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#ifdef _WIN32
#include <windows.h>
#define EVT_EXPORT extern "C" __declspec(dllexport)
#define EVT_CALL __cdecl
#else
#define EVT_EXPORT extern "C" __attribute__((visibility("default")))
#define EVT_CALL
#endif

namespace {
std::mutex g_lock;
}

EVT_EXPORT void EVT_CALL SendDebugString(const char* text) {
  if (text == nullptr) return;
#ifdef _WIN32
  char buf[1024];
  DWORD n = GetEnvironmentVariableA("KFP_EVTRACE_FILE", buf, sizeof buf);
  const char* name = n > 0 && n < sizeof buf ? buf : nullptr;
#else
  const char* name = getenv("KFP_EVTRACE_FILE");
#endif
  std::string line(text);
  if (line.empty() || line.back() != '\n') line += '\n';
  std::lock_guard<std::mutex> hold(g_lock);
  FILE* f = fopen(name != nullptr && *name ? name : "evtrace.log", "ab");
  if (f == nullptr) return;
  fwrite(line.data(), 1, line.size(), f);
  fclose(f);
}
