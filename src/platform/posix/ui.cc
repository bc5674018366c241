// Windows, messages and message boxes, recorded in <image>/ui/ so that a
// test reads what was posted or shown and sets what a box answers:
//   messages            "<id hex> <name>" per registered message (0xC000 up)
//   posted.log          "<hwnd hex> <msg hex> <wparam> <lparam>" per post
//   windows             one top-level window title per line; handle = line + 1
//   messagebox.log      "caption\ttext\ttype" per box shown, and "\towner hex"
//                       for a box with an owner window
//   messagebox-answer   the button id of every box (default 1, IDOK); with
//                       several lines the n-th box takes line n, later boxes
//                       the last line
// In the box log, backslash, tab, CR and LF inside a text are written \\ \t
// \r \n, so that one box is one line.
#include <errno.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>

#include "base/text.h"
#include "platform/platform.h"
#include "platform/posix/file_lock.h"
#include "platform/posix/file_util.h"
#include "platform/posix/image.h"

namespace kfp {
namespace posix {
namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

std::string EscapeField(const u16string& s) {
  std::string out;
  for (char c : ToUtf8(s)) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  return out;
}

bool ReadLocked(int fd, std::string* text) {
  text->clear();
  if (lseek(fd, 0, SEEK_SET) < 0) return false;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    text->append(buf, static_cast<size_t>(n));
  }
}

class PosixUi : public Ui {
 public:
  uint32_t RegisterWindowMessage(const u16string& name) override {
    if (name.empty()) return 0;
    std::string utf8 = ToUtf8(name);
    if (utf8.find('\n') != std::string::npos || utf8.find('\r') != std::string::npos) return 0;
    FileLock lock(ImagePath("ui/messages"), true);
    if (!lock.ok()) return 0;
    std::string text;
    if (!ReadLocked(lock.fd(), &text)) return 0;
    uint32_t count = 0;
    for (const std::string& line : Lines(text)) {
      size_t blank = line.find(' ');
      if (blank == std::string::npos) continue;
      ++count;
      if (EqualsNoCase(FromUtf8(line.substr(blank + 1)), name))
        return static_cast<uint32_t>(strtoul(line.c_str(), nullptr, 16));
    }
    if (count >= 0x3FFF) return 0;  // the range ends at 0xFFFF
    uint32_t id = 0xC000 + count;
    char head[16];
    snprintf(head, sizeof(head), "%X ", id);
    std::string entry = head + utf8 + "\n";
    if (!text.empty() && text.back() != '\n') entry = "\n" + entry;
    if (lseek(lock.fd(), 0, SEEK_END) < 0 ||
        write(lock.fd(), entry.data(), entry.size()) != static_cast<ssize_t>(entry.size()))
      return 0;
    return id;
  }

  bool PostMessage(WindowHandle window, uint32_t message, uintptr_t wparam,
                   intptr_t lparam) override {
    if (window != kBroadcastWindow && (window == 0 || window > WindowCount())) return false;
    char line[96];
    snprintf(line, sizeof(line), "%" PRIxPTR " %" PRIx32 " %" PRIuPTR " %" PRIdPTR "\n", window,
             message, wparam, lparam);
    return AppendToFile(ImagePath("ui/posted.log"), line);
  }

  WindowHandle FindWindow(const u16string& title) override {
    if (title.empty()) return 0;
    std::string text;
    if (!ReadWholeFile(ImagePath("ui/windows"), &text)) return 0;
    std::vector<std::string> lines = Lines(text);
    for (size_t i = 0; i < lines.size(); ++i)
      if (EqualsNoCase(FromUtf8(lines[i]), title)) return static_cast<WindowHandle>(i + 1);
    return 0;
  }

  int MessageBox(const u16string& text, const u16string& caption, uint32_t type,
                 WindowHandle owner) override {
    std::string log_path = ImagePath("ui/messagebox.log");
    // The lock keeps the box number and the log line together.
    FileLock lock(log_path + ".lock", true);
    std::string log;
    size_t shown = ReadWholeFile(log_path, &log) ? Lines(log).size() : 0;
    char owned[32] = {};
    if (owner != 0) snprintf(owned, sizeof owned, "\t%" PRIxPTR, owner);
    AppendToFile(log_path, EscapeField(caption) + "\t" + EscapeField(text) + "\t" +
                               std::to_string(type) + owned + "\n");
    std::string answers;
    if (!ReadWholeFile(ImagePath("ui/messagebox-answer"), &answers)) return 1;
    std::vector<std::string> lines;
    for (const std::string& l : Lines(answers))
      if (!l.empty()) lines.push_back(l);
    if (lines.empty()) return 1;
    const std::string& pick = lines[shown < lines.size() ? shown : lines.size() - 1];
    unsigned long v = 0;
    return ParseImageNumber(pick, &v) && v <= 0x7FFFFFFFul ? static_cast<int>(v) : 1;
  }

 private:
  static size_t WindowCount() {
    std::string text;
    if (!ReadWholeFile(ImagePath("ui/windows"), &text)) return 0;
    return Lines(text).size();
  }
};

}  // namespace

}  // namespace posix

Ui* DefaultUi() {
  static posix::PosixUi* ui = new posix::PosixUi;
  return ui;
}
}  // namespace kfp
