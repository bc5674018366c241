// The reference of the uninstall-entry lookups: the machine image's
// registry folders walked with readdir and read with plain reads, no seam.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace kfpbench {

// A value file's text: its bytes after the 4-byte type.
inline bool ReadValueText(const std::string& file, std::string* text) {
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[1024];
  ssize_t n = read(fd, buf, sizeof(buf));
  close(fd);
  if (n < 4) return false;
  text->assign(buf + 4, static_cast<size_t>(n - 4));
  return true;
}

// One lookup the plain way: both views' folders, first match with a version.
inline bool PlainLookup(const std::string& root, const std::u16string& wanted) {
  std::string w((wanted.size() + 1) * 2, '\0');
  std::memcpy(&w[0], wanted.c_str(), w.size());
  for (const char* view : {"registry/HKLM/SOFTWARE/Wow6432Node", "registry/HKLM/SOFTWARE"}) {
    std::string dir = root + "/" + view + "/Microsoft/Windows/CurrentVersion/Uninstall";
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) continue;
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    }
    closedir(d);
    for (const std::string& n : names) {
      std::string text, version;
      if (ReadValueText(dir + "/" + n + "/=DisplayName", &text) && text == w &&
          ReadValueText(dir + "/" + n + "/=DisplayVersion", &version))
        return true;
    }
  }
  return false;
}

}  // namespace kfpbench
