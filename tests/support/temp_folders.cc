// Native temporary folders of the tests: every folder TempDir() made is
// removed, with what it holds, when the test that made it ends.
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "support/child_process.h"

namespace kfptest {
namespace {

std::mutex& Lock() {
  static std::mutex* m = new std::mutex;
  return *m;
}
std::vector<std::string>& Made() {
  static std::vector<std::string>* v = new std::vector<std::string>;
  return *v;
}

}  // namespace

void RememberTempFolder(const std::string& path) {
  std::lock_guard<std::mutex> hold(Lock());
  Made().push_back(path);
}

void ForgetTempFolder(const std::string& path) {
  std::lock_guard<std::mutex> hold(Lock());
  std::vector<std::string>& made = Made();
  for (size_t i = made.size(); i-- > 0;) {
    if (made[i] == path) made.erase(made.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

void RemoveFolderTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::u8path(path), ec);
}

void RemoveTempFolders() {
  std::vector<std::string> folders;
  {
    std::lock_guard<std::mutex> hold(Lock());
    folders.swap(Made());
  }
  for (const std::string& f : folders) RemoveFolderTree(f);
}

}  // namespace kfptest
