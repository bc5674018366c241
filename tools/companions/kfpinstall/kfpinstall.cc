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
// On Windows the values go through the registry API of a 32-bit program;
// on Linux into the registry folder of the machine image named by
// KFP_MACHINE_IMAGE (else "machine" beside the program), in the image's
// layout: one folder per key, one "=<name>" file per value holding a
// 4-byte little-endian type and the data.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

constexpr const char* kUninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

std::string Spaces(std::string s) {
  for (char& c : s)
    if (c == '+') c = ' ';
  return s;
}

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

std::wstring Wide(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
  std::wstring w(static_cast<size_t>(n > 0 ? n : 1), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, &w[0], n);
  w.resize(w.size() - 1);
  return w;
}

bool SetSz(const std::string& key_path, const std::string& name, const std::string& text) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, Wide(key_path).c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                      nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  std::vector<uint8_t> bytes = Utf16Bytes(text);
  LONG rc = RegSetValueExW(key, Wide(name).c_str(), 0, REG_SZ, bytes.data(),
                           static_cast<DWORD>(bytes.size()));
  RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}

std::string OwnFolder() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  char narrow[MAX_PATH * 3] = {};
  WideCharToMultiByte(CP_UTF8, 0, path, -1, narrow, sizeof narrow, nullptr, nullptr);
  std::string p = narrow;
  size_t cut = p.find_last_of("\\/");
  return cut == std::string::npos ? std::string(".") : p.substr(0, cut);
}

#else

std::vector<std::string> Split(const std::string& path) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : path) {
    if (c == '\\' || c == '/') {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  return parts;
}

bool IsDir(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The entry of `dir` named `name` without regard to case, else `name`.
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

// The program's own path as it was started. The machine image starts the
// Linux program of a Windows program file from an in-memory copy, so the
// file's path is the one it was started by (an absolute argv[0]).
std::string g_argv0;

std::string OwnFolder() {
  std::string p = g_argv0;
  if (p.empty() || p[0] != '/') {
    char path[PATH_MAX] = {};
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    p.assign(path, static_cast<size_t>(n));
  }
  size_t cut = p.rfind('/');
  return cut == std::string::npos ? std::string(".") : p.substr(0, cut);
}

bool SetSz(const std::string& key_path, const std::string& name, const std::string& text) {
  const char* env = getenv("KFP_MACHINE_IMAGE");
  std::string image = env != nullptr && *env != 0 ? env : OwnFolder() + "/machine";
  struct stat st;
  const bool is32 = stat((image + "/system/32bit").c_str(), &st) == 0;
  std::vector<std::string> parts = Split(key_path);
  // A 32-bit program's view of HKLM\SOFTWARE on a 64-bit machine.
  if (!is32 && !parts.empty() && strcasecmp(parts[0].c_str(), "SOFTWARE") == 0 &&
      (parts.size() < 2 || strcasecmp(parts[1].c_str(), "Wow6432Node") != 0))
    parts.insert(parts.begin() + 1, "Wow6432Node");
  parts.insert(parts.begin(), "HKLM");
  parts.insert(parts.begin(), "registry");
  std::string dir = image;
  for (const std::string& part : parts) {
    dir += "/" + Match(dir, part, true);
    if (!IsDir(dir) && mkdir(dir.c_str(), 0777) != 0) return false;
  }
  const std::string file = dir + "/" + Match(dir, "=" + name, false);
  std::vector<uint8_t> bytes = {1, 0, 0, 0};  // REG_SZ
  std::vector<uint8_t> data = Utf16Bytes(text);
  bytes.insert(bytes.end(), data.begin(), data.end());
  // Written beside and renamed into place, so a reader never sees half.
  const std::string tmp = dir + "/.kfpinstall." + std::to_string(getpid());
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
#ifndef _WIN32
  if (argc > 0 && argv[0] != nullptr) g_argv0 = argv[0];
#endif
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
  const std::string log_path = OwnFolder() + "\\KfpInstall.log";
#else
  const std::string log_path = OwnFolder() + "/KfpInstall.log";
#endif
  if (FILE* log = fopen(log_path.c_str(), "ab")) {
    fputs(journal.c_str(), log);
    fclose(log);
  }
  return code;
}
