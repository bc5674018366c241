// Full-screen probe stand-in: runs to completion and exits with 0.
//
// When the environment variable KFP_FSPROBE_FILE names a file, appends one
// line to it: "fsprobe cwd=<current folder> args=<argument count>", so that
// a test can see that it ran, where, and with which parameters.
#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#else
#include <limits.h>
#include <unistd.h>
#endif

int main(int argc, char** argv) {
  const char* name = getenv("KFP_FSPROBE_FILE");
  if (name == nullptr || *name == 0) return 0;
  char cwd[4096] = {};
#ifdef _WIN32
  GetCurrentDirectoryA(sizeof cwd, cwd);
#else
  if (getcwd(cwd, sizeof cwd) == nullptr) cwd[0] = 0;
#endif
  FILE* f = fopen(name, "ab");
  if (f == nullptr) return 0;
  fprintf(f, "fsprobe cwd=%s args=%d\n", cwd, argc - 1);
  for (int i = 1; i < argc; ++i) fprintf(f, "arg=%s\n", argv[i]);
  fclose(f);
  return 0;
}
