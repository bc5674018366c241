/*
 * Draws progress bars and turns Ctrl-C into a cancel call. Updates feed a list whose last item is
 * the bar being drawn; a new name or stage closes it and starts the next. The break handler only
 * counts key presses, and a watcher thread sees the count and calls cancel. That state is global,
 * so one handler object may exist at a time.
 */
#include "host_console.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace kfphost {

bool StdoutIsTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stdout)) != 0;
#else
  return isatty(STDOUT_FILENO) != 0;
#endif
}

void ProgressBars::Draw(const Item& item, bool final_line) {
  constexpr int kWidth = 24;
  int p = item.last < 0 ? 0 : item.last > 100 ? 100 : item.last;
  // Rounds down: 50 fills 12 of 24 cells, 99 fills 23, and only 100 fills the bar.
  int filled = p * kWidth / 100;
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kWidth - filled), '.');
  std::string name = item.name.size() > 36 ? item.name.substr(0, 35) + "~" : item.name;
  printf("%s  %-8s %-36s [%s] %3d%%", tty_ ? "\r" : "", item.stage.c_str(), name.c_str(),
         bar.c_str(), p);
  if (!tty_ || final_line) {
    printf("\n");
    open_line_ = false;
  } else {
    open_line_ = true;
  }
  fflush(stdout);
}

void ProgressBars::Update(const char* stage, const std::string& name, int percent) {
  // Compares with the last item only, so a name that comes back after another one gets a new
  // entry.
  bool fresh = items_.empty() || items_.back().name != name || items_.back().stage != stage;
  if (fresh) {
    if (!quiet_) Finish();
    items_.push_back(Item{stage, name, -1, 0, false});
  }
  Item& item = items_.back();
  item.last = percent;
  ++item.updates;
  if (quiet_) return;
  // Not a terminal: one line per bar, with its last value, when it ends.
  if (tty_) Draw(item, false);
}

void ProgressBars::Finish() {
  // The drawn mark keeps a second Finish from printing the same bar again.
  if (!tty_ && !quiet_ && !items_.empty() && !items_.back().drawn) {
    items_.back().drawn = true;
    Draw(items_.back(), true);
    return;
  }
  if (open_line_) {
    printf("\n");
    fflush(stdout);
    open_line_ = false;
  }
}

namespace {
std::atomic<int> g_breaks{0};
std::atomic<bool> g_active{false};
std::function<void()>* g_cancel = nullptr;
std::thread* g_watcher = nullptr;

#ifdef _WIN32
BOOL WINAPI OnBreak(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  return g_breaks.fetch_add(1) == 0 ? TRUE : FALSE;  // the second one ends us
}
#else
void OnSignal(int) {
  if (g_breaks.fetch_add(1) != 0) {
    // SIGINT is blocked while its handler runs, so the raised signal ends the process once the
    // handler returns.
    signal(SIGINT, SIG_DFL);
    raise(SIGINT);
  }
}
#endif
}  // namespace

CtrlCHandler::CtrlCHandler(std::function<void()> cancel) {
  g_breaks = 0;
  g_cancel = new std::function<void()>(std::move(cancel));
  g_active = true;
#ifdef _WIN32
  SetConsoleCtrlHandler(OnBreak, TRUE);
#else
  struct sigaction sa = {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
#endif
  // The cancel call happens on an ordinary thread, never in the handler.
  g_watcher = new std::thread([] {
    while (g_active.load()) {
      if (g_breaks.load() > 0) {
        (*g_cancel)();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
}

CtrlCHandler::~CtrlCHandler() {
  // The order matters: the flag stops the watcher, within about 50 ms if it is idle, and the join
  // makes sure it no longer uses g_cancel, which is deleted last.
  g_active = false;
  g_watcher->join();
  delete g_watcher;
  g_watcher = nullptr;
#ifdef _WIN32
  SetConsoleCtrlHandler(OnBreak, FALSE);
#else
  signal(SIGINT, SIG_DFL);
#endif
  delete g_cancel;
  g_cancel = nullptr;
}

bool CtrlCHandler::fired() const { return g_breaks.load() > 0; }

}  // namespace kfphost
