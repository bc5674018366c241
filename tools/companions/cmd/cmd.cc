// cmd.exe stand-in of the machine image: runs the batch files of update
// packages on Linux. It knows the few commands that packages use to record
// what they installed, acting on the image through the platform services:
//
//   @echo off | echo TEXT | rem TEXT | exit /b N
//   reg add "HKLM\KEY" /v NAME [/t REG_SZ|REG_DWORD] /d DATA [/f] [/reg:32|/reg:64]
//   xcopy [/y] [/q] SOURCE "DEST\"      (one file into a folder)
//
// %NAME% is expanded from the image's environment. Any other command fails
// as cmd.exe fails it ("not recognized") and ends the file, with exit code 1
// (cmd.exe gives 9009, more than a Linux exit code holds).
//
//   cmd.exe /c FILE.cmd [ARGS...]
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform/environment.h"
#include "platform/platform.h"
#include "platform/posix/image.h"

namespace {

using kfp::u16string;

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// Splits a command line at blanks outside double quotes; quotes removed.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false, in_word = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      in_word = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (in_word) out.push_back(cur);
      cur.clear();
      in_word = false;
    } else {
      cur += c;
      in_word = true;
    }
  }
  if (in_word) out.push_back(cur);
  return out;
}

std::string Expand(const std::string& text) {
  u16string out;
  if (!kfp::Sys().environment->Expand(kfp::FromUtf8(text), 32768, &out)) return text;
  return kfp::ToUtf8(out);
}

int RegAdd(const std::vector<std::string>& w) {
  if (w.size() < 3) return 1;
  std::string key = w[2];
  kfp::RegRoot root;
  const std::string up = Lower(key.substr(0, key.find('\\')));
  if (up == "hklm" || up == "hkey_local_machine") root = kfp::RegRoot::kLocalMachine;
  else if (up == "hkcu" || up == "hkey_current_user") root = kfp::RegRoot::kCurrentUser;
  else return 1;
  key = key.find('\\') == std::string::npos ? "" : key.substr(key.find('\\') + 1);
  std::string name, type = "REG_SZ", data;
  // A 32-bit program starts the 32-bit interpreter: its default view.
  kfp::RegView view = kfp::RegView::k32;
  for (size_t i = 3; i < w.size(); ++i) {
    const std::string o = Lower(w[i]);
    if (o == "/v" && i + 1 < w.size()) name = w[++i];
    else if (o == "/ve") name.clear();
    else if (o == "/t" && i + 1 < w.size()) type = w[++i];
    else if (o == "/d" && i + 1 < w.size()) data = w[++i];
    else if (o == "/reg:64") view = kfp::RegView::k64;
    else if (o == "/reg:32") view = kfp::RegView::k32;
    else if (o != "/f") return 1;
  }
  std::unique_ptr<kfp::RegKey> k;
  if (!kfp::Sys().registry->CreateKey(root, kfp::FromUtf8(key), view, &k).ok()) return 1;
  if (Lower(type) == "reg_dword") {
    uint32_t v = static_cast<uint32_t>(strtoul(data.c_str(), nullptr, 0));
    return k->SetValue(kfp::FromUtf8(name), kfp::kRegDword, &v, 4).ok() ? 0 : 1;
  }
  u16string text = kfp::FromUtf8(data);
  return k->SetValue(kfp::FromUtf8(name), kfp::kRegSz, text.c_str(),
                     (text.size() + 1) * sizeof(char16_t))
                 .ok()
             ? 0
             : 1;
}

int XCopy(const std::vector<std::string>& w, const u16string& cwd) {
  std::vector<std::string> paths;
  for (size_t i = 1; i < w.size(); ++i) {
    if (w[i][0] != '/') paths.push_back(w[i]);
  }
  if (paths.size() != 2) return 4;
  u16string src = kfp::FromUtf8(paths[0]);
  if (src.size() < 2 || src[1] != u':') src = cwd + u"\\" + src;
  u16string dst = kfp::FromUtf8(paths[1]);
  while (!dst.empty() && dst.back() == u'\\') dst.pop_back();
  // Make the folder and its parents.
  for (size_t at = 3; at != u16string::npos; at = dst.find(u'\\', at + 1))
    kfp::Sys().files->CreateDirectory(dst.substr(0, at));
  kfp::Sys().files->CreateDirectory(dst);
  const u16string name = src.substr(src.find_last_of(u'\\') + 1);
  const u16string to = dst + u"\\" + name;
  if (!kfp::Sys().files->CopyFile(src, to, false).ok()) return 4;
  // A program copied into place can be started, as on Windows.
  std::string native;
  if (kfp::posix::MapPath(to, &native).ok() && native.size() > 4 &&
      Lower(native.substr(native.size() - 4)) == ".exe") {
    chmod(native.c_str(), 0755);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || Lower(argv[1]) != "/c") {
    fprintf(stderr, "usage: cmd.exe /c FILE.cmd\n");
    return 1;
  }
  std::string file = argv[2];
  std::string native = file;
  if (file.size() > 1 && file[1] == ':') kfp::posix::MapPath(kfp::FromUtf8(file), &native);
  std::ifstream in(native);
  if (!in) {
    fprintf(stderr, "The system cannot find the file specified.\n");
    return 1;
  }
  u16string cwd = kfp::posix::NativeToWindows(std::string(getenv("PWD") ? getenv("PWD") : "."));
  {
    char buf[4096];
    if (getcwd(buf, sizeof buf) != nullptr) cwd = kfp::posix::NativeToWindows(buf);
  }
  std::string line;
  int rc = 0;
  bool echo = true;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t redirect = line.find(" >nul");
    if (redirect != std::string::npos) line.erase(redirect);
    std::vector<std::string> w = Words(Expand(line));
    if (w.empty()) continue;
    std::string cmd = Lower(w[0]);
    if (!cmd.empty() && cmd[0] == '@') cmd.erase(0, 1);
    if (cmd == "echo" && w.size() == 2 && Lower(w[1]) == "off") {
      echo = false;
      continue;
    }
    if (echo) printf("%s>%s\n", kfp::ToUtf8(cwd).c_str(), line.c_str());
    if (cmd == "rem" || cmd == "::") continue;
    if (cmd == "echo") {
      printf("%s\n", line.substr(line.find_first_of(" \t") + 1).c_str());
      continue;
    }
    if (cmd == "exit") {
      return w.size() >= 3 ? atoi(w[2].c_str()) : 0;
    }
    if (cmd == "reg" && w.size() > 1 && Lower(w[1]) == "add") {
      rc = RegAdd(w);
      if (rc != 0) fprintf(stderr, "ERROR: reg add failed\n");
      continue;
    }
    if (cmd == "xcopy") {
      rc = XCopy(w, cwd);
      if (rc != 0) fprintf(stderr, "File not found - %s\n", w.size() > 1 ? w[1].c_str() : "");
      continue;
    }
    fprintf(stderr,
            "'%s' is not recognized as an internal or external command,\n"
            "operable program or batch file.\n",
            w[0].c_str());
    return 1;
  }
  return rc;
}
