// Console of the host programs: progress bars and Ctrl-C.
#ifndef KFP_TOOLS_HOSTLIB_HOST_CONSOLE_H_
#define KFP_TOOLS_HOSTLIB_HOST_CONSOLE_H_

#include <functional>
#include <string>
#include <vector>

namespace kfphost {

bool StdoutIsTerminal();

// One bar per item and stage. On a terminal the bar is redrawn in place;
// otherwise one line per bar is written when it ends, so that logs stay
// short. Quiet bars only record.
class ProgressBars {
 public:
  struct Item {
    std::string stage;  // "download" or "install"
    std::string name;
    int last = -1;
    int updates = 0;
    bool drawn = false;  // its line is written (not on a terminal)
  };
  explicit ProgressBars(bool quiet) : quiet_(quiet), tty_(StdoutIsTerminal()) {}
  void Update(const char* stage, const std::string& name, int percent);
  // Ends the bar being drawn (a line break on a terminal).
  void Finish();
  const std::vector<Item>& items() const { return items_; }

 private:
  void Draw(const Item& item, bool final_line);
  bool quiet_;
  bool tty_;
  bool open_line_ = false;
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
