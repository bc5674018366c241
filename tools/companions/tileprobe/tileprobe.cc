// Start-screen notice stand-in: records each call of its one export.
//
// SetMetroDTNotication appends the line "SetMetroDTNotication" to the file
// named by the environment variable KFP_TILEPROBE_FILE (read at every
// call); without it the call leaves no trace, so a host's working folder
// stays clean. No window is shown.
#include <cstdio>
#include <cstdlib>
#include <mutex>

#ifdef _WIN32
#include <windows.h>
#define TILE_EXPORT extern "C" __declspec(dllexport)
#else
#define TILE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {
std::mutex g_lock;
}

// No arguments and no result: the library only calls it.
TILE_EXPORT void SetMetroDTNotication() {
#ifdef _WIN32
  char buf[1024];
  DWORD n = GetEnvironmentVariableA("KFP_TILEPROBE_FILE", buf, sizeof buf);
  const char* name = n > 0 && n < sizeof buf ? buf : nullptr;
#else
  const char* name = getenv("KFP_TILEPROBE_FILE");
#endif
  if (name == nullptr || *name == 0) return;
  std::lock_guard<std::mutex> hold(g_lock);
  FILE* f = fopen(name, "ab");
  if (f == nullptr) return;
  fputs("SetMetroDTNotication\n", f);
  fclose(f);
}
