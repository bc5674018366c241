#include <windows.h>

#include <fstream>
#include <sstream>

#include "support/child_process.h"
#include "support/test_env.h"

namespace kfptest {

namespace {
// A name of the build's bin folder, or a path as given.
std::string ProgramPath(const std::string& program) {
  if (program.find_first_of("/\\") != std::string::npos) return program;
  return BuildDir() + "/bin/" + program;
}
}  // namespace

namespace {
std::wstring Wide(const std::string& s) {
  // With -1 as length the count includes the terminator: "ab" gives n = 3 and a string of 2.
  // Invalid input or an empty string gives an empty result.
  int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
  std::wstring w(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, &w[0], n);
  return w;
}
}  // namespace

Child::Child(const std::vector<std::string>& args, const std::vector<std::string>& env)
    : Child("kfp_testproc", args, env) {}

Child::Child(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& env) {
  std::string exe = ProgramPath(program);
  if (exe.size() < 4 || exe.compare(exe.size() - 4, 4, ".exe") != 0) exe += ".exe";
  std::string cmd = "\"" + exe + "\"";
  for (const auto& a : args) cmd += " \"" + a + "\"";
  for (const auto& e : env) {
    size_t eq = e.find('=');
    if (eq != std::string::npos) {
      SetEnvironmentVariableW(Wide(e.substr(0, eq)).c_str(), Wide(e.substr(eq + 1)).c_str());
    }
  }
  std::wstring wcmd = Wide(cmd);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  started_ = CreateProcessW(nullptr, &wcmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                            &pi) != 0;
  for (const auto& e : env) {
    size_t eq = e.find('=');
    if (eq != std::string::npos) SetEnvironmentVariableW(Wide(e.substr(0, eq)).c_str(), nullptr);
  }
  if (started_) {
    CloseHandle(pi.hThread);
    handle_ = pi.hProcess;
  }
}

Child::~Child() {
  // Still set only if nobody has waited. The process is ended first, or Wait would block for as
  // long as it runs.
  if (handle_ != nullptr) {
    TerminateProcess(static_cast<HANDLE>(handle_), 1);
    Wait();
  }
}

int Child::Wait() {
  // Covers a failed start as well as a second Wait, since the first one closes the handle and
  // clears it.
  if (handle_ == nullptr) return -1;
  HANDLE h = static_cast<HANDLE>(handle_);
  WaitForSingleObject(h, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(h, &code);
  CloseHandle(h);
  handle_ = nullptr;
  return static_cast<int>(code);
}

int RunAndCapture(const std::string& program, const std::vector<std::string>& args,
                  std::string* out, const std::vector<std::string>& env) {
  out->clear();
  std::string exe = ProgramPath(program);
  if (exe.size() < 4 || exe.compare(exe.size() - 4, 4, ".exe") != 0) exe += ".exe";
  std::string cmd = "\"" + exe + "\"";
  for (const auto& a : args) cmd += " \"" + a + "\"";
  const std::string capture = TempDir() + "\\stdout.txt";
  // TRUE makes the handle inheritable; without it the child could not write to the file, even
  // though CreateProcessW is told to pass handles on.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE file = CreateFileW(Wide(capture).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  // Returns before the environment is touched, so there is nothing to undo. The folder is left to
  // the cleanup at the end of the test.
  if (file == INVALID_HANDLE_VALUE) return -1;
  for (const auto& e : env) {
    size_t eq = e.find('=');
    if (eq != std::string::npos)
      SetEnvironmentVariableW(Wide(e.substr(0, eq)).c_str(), Wide(e.substr(eq + 1)).c_str());
  }
  std::wstring wcmd = Wide(cmd);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = file;
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  const bool started =
      CreateProcessW(nullptr, &wcmd[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi) != 0;
  for (const auto& e : env) {
    size_t eq = e.find('=');
    if (eq != std::string::npos) SetEnvironmentVariableW(Wide(e.substr(0, eq)).c_str(), nullptr);
  }
  // Closes only this process's handle; the child goes on writing through the one it inherited.
  CloseHandle(file);
  int rc = -1;
  if (started) {
    CloseHandle(pi.hThread);
    // The file is read after this wait, so the capture holds what the program wrote up to its
    // exit.
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    rc = static_cast<int>(code);
  }
  *out = ReadTextFile(capture);
  DeleteFileW(Wide(capture).c_str());
  // 11 is the length of "\stdout.txt", so this leaves the folder's path. RemoveDirectoryW needs an
  // empty folder, hence the file is deleted first.
  RemoveDirectoryW(Wide(capture.substr(0, capture.size() - 11)).c_str());
  return rc;
}

std::string TempDir() {
  wchar_t base[MAX_PATH];
  GetTempPathW(MAX_PATH, base);
  wchar_t name[MAX_PATH];
  GetTempFileNameW(base, L"kfp", 0, name);
  // GetTempFileNameW reserves the unique name by creating a file, which must go before a folder
  // can take that name.
  DeleteFileW(name);
  CreateDirectoryW(name, nullptr);
  int n = WideCharToMultiByte(CP_UTF8, 0, name, -1, nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, name, -1, &s[0], n, nullptr, nullptr);
  RememberTempFolder(s);
  return s;
}

bool WaitForFile(const std::string& path, int ms) {
  std::wstring w = Wide(path);
  // With ms = 25 it looks at 0, 10 and 20, then once more after the last sleep. Zero gives a
  // single look.
  for (int waited = 0; waited < ms; waited += 10) {
    if (GetFileAttributesW(w.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    Sleep(10);
  }
  return GetFileAttributesW(w.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void WriteTextFile(const std::string& path, const std::string& text) {
  // Binary mode keeps "\n" from becoming "\r\n", so the file holds exactly the given bytes.
  std::ofstream f(path, std::ios::binary);
  f << text;
}

std::string ReadTextFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace kfptest
