// Flash tool stand-in (RomWrite.exe): flashes nothing. It records how it
// was started and reports a scripted result the way the real tool does,
// in the REG_DWORD "Error Code" of HKLM\SOFTWARE\KELO\BFTK60\BIOSFLASH
// (0x212 is success).
//
// Beside the program:
//   RomWrite.log     appended at every start: "cwd=<folder>",
//                    "cmdline=<parameters>" and one "arg=<argument>" line
//                    per argument;
//   RomWrite.result  what to report (first line; missing or empty: 0x212):
//                      a number (decimal or 0x hex)  REG_DWORD of that value
//                      sz:<text>                     REG_SZ <text>
//                      none                          no value (deletes it)
//
// The value is written as a 32-bit program writes it (see
// common/machine_registry.h for the Linux machine image).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <limits.h>
#include <unistd.h>
#endif

#include "machine_registry.h"

namespace {

using companion::OwnFolder;

struct Result {
  enum Kind { kDword, kText, kNone } kind = kDword;
  uint32_t dword = 0x212;
  std::string text;
};

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) s.pop_back();
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return s.substr(i);
}

Result ReadResult(const std::string& file) {
  Result r;
  FILE* f = fopen(file.c_str(), "rb");
  if (f == nullptr) return r;
  char line[512] = {};
  if (fgets(line, sizeof line, f) == nullptr) line[0] = 0;
  fclose(f);
  std::string s = Trim(line);
  if (s.empty()) return r;
  if (s == "none") {
    r.kind = Result::kNone;
  } else if (s.compare(0, 3, "sz:") == 0) {
    r.kind = Result::kText;
    r.text = s.substr(3);
  } else {
    r.dword = static_cast<uint32_t>(strtoul(s.c_str(), nullptr, 0));
  }
  return r;
}

#ifdef _WIN32

using companion::Utf8;

std::string CurrentFolder() {
  wchar_t cwd[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, cwd);
  return Utf8(cwd);
}

// The parameters as the caller passed them: the command line after the
// program's name.
std::string Parameters() {
  const wchar_t* p = GetCommandLineW();
  if (*p == L'"') {
    ++p;
    while (*p != 0 && *p != L'"') ++p;
    if (*p == L'"') ++p;
  } else {
    while (*p != 0 && *p != L' ' && *p != L'\t') ++p;
  }
  while (*p == L' ' || *p == L'\t') ++p;
  return Utf8(p);
}

FILE* OpenUtf8(const std::string& path, const wchar_t* mode) {
  return _wfopen(companion::Wide(path).c_str(), mode);
}

#else

std::string CurrentFolder() {
  char cwd[PATH_MAX] = {};
  return getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) : std::string();
}

FILE* OpenUtf8(const std::string& path, const char* mode) { return fopen(path.c_str(), mode); }

#endif

constexpr const char* kFlashKey = "SOFTWARE\\KELO\\BFTK60\\BIOSFLASH";

bool Report(const Result& r) {
  if (r.kind == Result::kNone) return companion::DeleteMachineValue(kFlashKey, "Error Code");
  if (r.kind == Result::kText)
    return companion::SetMachineValue(kFlashKey, "Error Code", companion::kRegSz,
                                      companion::Utf16Bytes(r.text));
  return companion::SetMachineValue(kFlashKey, "Error Code", companion::kRegDword,
                                    companion::DwordBytes(r.dword));
}

}  // namespace

int main(int argc, char** argv) {
  companion::SetStartedPath(argc > 0 ? argv[0] : nullptr);
  const std::string folder = OwnFolder();
#ifdef _WIN32
  const char sep = '\\';
  const std::string params = Parameters();
  FILE* log = OpenUtf8(folder + sep + "RomWrite.log", L"ab");
#else
  const char sep = '/';
  std::string params;
  for (int i = 1; i < argc; ++i) params += (i > 1 ? " " : "") + std::string(argv[i]);
  FILE* log = OpenUtf8(folder + sep + "RomWrite.log", "ab");
#endif
  if (log != nullptr) {
    fprintf(log, "cwd=%s\ncmdline=%s\n", CurrentFolder().c_str(), params.c_str());
    for (int i = 1; i < argc; ++i) fprintf(log, "arg=%s\n", argv[i]);
    fclose(log);
  }
  return Report(ReadResult(folder + sep + "RomWrite.result")) ? 0 : 1;
}
