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
// On Windows the value goes through the registry API of a 32-bit program;
// on Linux into the registry folder of the machine image named by
// KFP_MACHINE_IMAGE (else the folder "machine" beside the program), in the
// image's layout: one folder per key, one "=<name>" file per value holding
// a 4-byte little-endian type and the data.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <limits.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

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

// UTF-8 to UTF-16LE bytes (ASCII and two- and three-byte forms suffice here).
std::vector<uint8_t> Utf16Bytes(const std::string& s) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < s.size();) {
    unsigned c = static_cast<unsigned char>(s[i]);
    unsigned cp = c;
    if (c >= 0xE0 && i + 2 < s.size()) {
      cp = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
      i += 3;
    } else if (c >= 0xC0 && i + 1 < s.size()) {
      cp = ((c & 0x1F) << 6) | (s[i + 1] & 0x3F);
      i += 2;
    } else {
      ++i;
    }
    out.push_back(static_cast<uint8_t>(cp & 0xFF));
    out.push_back(static_cast<uint8_t>(cp >> 8));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

#ifdef _WIN32

std::string Utf8(const wchar_t* w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, &s[0], n, nullptr, nullptr);
  s.resize(static_cast<size_t>(n - 1));
  return s;
}

std::string OwnFolder() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::string p = Utf8(path);
  size_t cut = p.find_last_of("\\/");
  return cut == std::string::npos ? std::string(".") : p.substr(0, cut);
}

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
  int n = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
  std::wstring w(static_cast<size_t>(n > 0 ? n : 1), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, &w[0], n);
  return _wfopen(w.c_str(), mode);
}

bool Report(const Result& r) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\KELO\\BFTK60\\BIOSFLASH", 0, nullptr, 0,
                      KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  LONG rc = ERROR_SUCCESS;
  if (r.kind == Result::kNone) {
    RegDeleteValueW(key, L"Error Code");
  } else if (r.kind == Result::kText) {
    std::vector<uint8_t> bytes = Utf16Bytes(r.text);
    rc = RegSetValueExW(key, L"Error Code", 0, REG_SZ, bytes.data(),
                        static_cast<DWORD>(bytes.size()));
  } else {
    DWORD v = r.dword;
    rc = RegSetValueExW(key, L"Error Code", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v),
                        sizeof v);
  }
  RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}

#else

std::string OwnFolder() {
  char path[PATH_MAX] = {};
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  std::string p(path, static_cast<size_t>(n));
  size_t cut = p.rfind('/');
  return cut == std::string::npos ? std::string(".") : p.substr(0, cut);
}

std::string CurrentFolder() {
  char cwd[PATH_MAX] = {};
  return getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) : std::string();
}

FILE* OpenUtf8(const std::string& path, const char* mode) { return fopen(path.c_str(), mode); }

bool IsDir(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The entry of `dir` whose name equals `name` without regard to case
// (folders or "=" value files), else `name` itself.
std::string Match(const std::string& dir, const std::string& name, bool folder) {
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (strcasecmp(e->d_name, name.c_str()) == 0 && IsDir(dir + "/" + e->d_name) == folder) {
        std::string hit = e->d_name;
        closedir(d);
        return hit;
      }
    }
    closedir(d);
  }
  return name;
}

bool Report(const Result& r) {
  const char* env = getenv("KFP_MACHINE_IMAGE");
  std::string image = env != nullptr && *env != 0 ? env : OwnFolder() + "/machine";
  struct stat st;
  bool is32 = stat((image + "/system/32bit").c_str(), &st) == 0;
  std::vector<std::string> parts = {"registry", "HKLM", "SOFTWARE"};
  if (!is32) parts.push_back("Wow6432Node");  // a 32-bit program's view
  for (const char* p : {"KELO", "BFTK60", "BIOSFLASH"}) parts.push_back(p);
  std::string dir = image;
  for (const std::string& part : parts) {
    dir += "/" + Match(dir, part, true);
    if (!IsDir(dir) && mkdir(dir.c_str(), 0777) != 0) return false;
  }
  std::string file = dir + "/" + Match(dir, "=Error Code", false);
  if (r.kind == Result::kNone) {
    unlink(file.c_str());
    return true;
  }
  std::vector<uint8_t> bytes;
  uint32_t type = r.kind == Result::kText ? 1 : 4;
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(type >> (8 * i)));
  if (r.kind == Result::kText) {
    std::vector<uint8_t> text = Utf16Bytes(r.text);
    bytes.insert(bytes.end(), text.begin(), text.end());
  } else {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(r.dword >> (8 * i)));
  }
  // Written beside and renamed into place, so a reader never sees half.
  std::string tmp = dir + "/.romwrite." + std::to_string(getpid());
  FILE* f = fopen(tmp.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = fclose(f) == 0 && ok;
  if (!ok || rename(tmp.c_str(), file.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

#endif

}  // namespace

int main(int argc, char** argv) {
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
