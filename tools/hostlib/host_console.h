// Console of the host programs: progress bars and Ctrl-C.
#ifndef KFP_TOOLS_HOSTLIB_HOST_CONSOLE_H_
#define KFP_TOOLS_HOSTLIB_HOST_CONSOLE_H_

#include <functional>
#include <string>
#include <vector>

namespace kfphost {

bool StdoutIsTerminal();

// The progress of a run. Downloads: one bar per item, each to its own
// percent. Installs: the callback gives the whole run's percent, so the live
// line is the run's (one overall line), and each item's own line comes at
// the end (Summary), at 100 % when the run went through all of its steps:
// a later item began or the run reached 100 % on it. On a terminal the live
// line is redrawn in place; otherwise a download bar's line is written when
// it ends, so that logs stay short. Quiet bars only record.
class ProgressBars {
 public:
  struct Item {
    std::string stage;  // "download" or "install"
    std::string name;
    int last = -1;  // download: the item's percent; install: the run's
    int updates = 0;
    bool drawn = false;     // its line is written (not on a terminal)
    bool finished = false;  // install: every step of the item was reported
    std::string result;     // install: what the history says, when it does
  };
  explicit ProgressBars(bool quiet) : quiet_(quiet), tty_(StdoutIsTerminal()) {}
  void Update(const char* stage, const std::string& name, int percent);
  // Ends the download bar being drawn (a line break on a terminal).
  void Finish();
  // Ends the run's output: the install items' lines with their results in
  // place of the live line, and the overall line. `unfinished` says what
  // became of an item the run did not go through ("cancelled", ...).
  void Summary(const std::string& unfinished);
  std::vector<Item>& items() { return items_; }
  // The run's last percent, -1 before any install report.
  int overall() const { return overall_; }

 private:
  void Draw(const Item& item, bool final_line);
  void DrawOverall(const std::string& name, bool final_line);
  bool quiet_;
  bool tty_;
  bool open_line_ = false;
  int overall_ = -1;
  std::vector<Item> items_;
};

// While alive, the first Ctrl-C (console break on Windows) calls `cancel`
// from a thread of its own; a second one ends the program as usual.
class CtrlCHandler {
 public:
  explicit CtrlCHandler(std::function<void()> cancel);
  ~CtrlCHandler();
  bool fired() const;
};

}  // namespace kfphost

#endif
