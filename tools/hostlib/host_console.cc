/*
 * Draws a run's progress on standard output and turns Ctrl-C into a cancel call. Update records
 * each report in items_ and, on a terminal, redraws one live line; open_line_ remembers that this
 * line still lacks its line break, so that Finish or Summary can end it. CtrlCHandler keeps its
 * state in globals, since a signal handler gets no object: the handler only counts breaks, and a
 * watcher thread polls the count and calls the cancel function.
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

namespace {
std::string Bar(int percent) {
  constexpr int kWidth = 24;
  const int p = percent < 0 ? 0 : percent > 100 ? 100 : percent;
  // Rounded down, so the bar is full only at 100: 50 gives 12 marks, 99 gives 23.
  const int filled = p * kWidth / 100;
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kWidth - filled), '.');
  return "[" + bar + "]";
}
std::string Short(const std::string& name) {
  return name.size() > 36 ? name.substr(0, 35) + "~" : name;
}
}  // namespace

void ProgressBars::Draw(const Item& item, bool final_line) {
  const int p = item.last < 0 ? 0 : item.last > 100 ? 100 : item.last;
  printf("%s  %-8s %-36s %s %3d%%", tty_ ? "\r" : "", item.stage.c_str(), Short(item.name).c_str(),
         Bar(p).c_str(), p);
  if (!tty_ || final_line) {
    printf("\n");
    open_line_ = false;
  } else {
    open_line_ = true;
  }
  fflush(stdout);
}

void ProgressBars::DrawOverall(const std::string& name, bool final_line) {
  const int p = overall_ < 0 ? 0 : overall_ > 100 ? 100 : overall_;
  // Padded so that a shorter name clears the longer one before it.
  printf("%s  %-8s %-36s %s %3d%%", tty_ && !final_line ? "\r" : "", "overall", Short(name).c_str(),
         Bar(p).c_str(), p);
  if (!tty_ || final_line) {
    printf("\n");
    open_line_ = false;
  } else {
    open_line_ = true;
  }
  fflush(stdout);
}

void ProgressBars::Update(const char* stage, const std::string& name, int percent) {
  const bool install = std::string(stage) == "install";
  Item* current = nullptr;
  // Searched from the back, so a name that returns after another one of its stage counts as a new
  // item.
  for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
    if (it->stage == stage) {
      current = &*it;
      break;
    }
  }
  const bool fresh = current == nullptr || current->name != name;
  if (fresh) {
    // An install item whose successor begins went through all its steps.
    if (install && current != nullptr) current->finished = true;
    // A new download, or the first install after downloads, ends the line before it; install items
    // that follow each other share the live overall line, which stays open.
    if (!quiet_ && (!install || items_.empty() || items_.back().stage != "install")) Finish();
    items_.push_back(Item{stage, name, -1, 0, false, false, {}});
    // push_back may move the items, so the pointer is taken again.
    current = &items_.back();
  }
  current->last = percent;
  ++current->updates;
  if (install) {
    overall_ = percent;
    if (percent >= 100) current->finished = true;
  }
  if (quiet_ || !tty_) return;
  if (install) DrawOverall("install " + name, false);
  else Draw(*current, false);
}

void ProgressBars::Finish() {
  // Not on a terminal, the last download's line is written here; drawn keeps a second Finish from
  // writing it again.
  if (!tty_ && !quiet_ && !items_.empty() && items_.back().stage != "install" &&
      !items_.back().drawn) {
    items_.back().drawn = true;
    Draw(items_.back(), true);
    return;
  }
  // The live overall line stays open for Summary, which replaces it.
  if (open_line_ && items_.back().stage != "install") {
    printf("\n");
    fflush(stdout);
    open_line_ = false;
  }
}

void ProgressBars::Summary(const std::string& unfinished) {
  if (quiet_) return;
  if (overall_ < 0) {
    Finish();
    return;
  }
  if (tty_ && open_line_ && !items_.empty() && items_.back().stage == "install") {
    // The live overall line gives way to the items' lines and the final one.
    printf("\r\033[K");
    open_line_ = false;
  }
  Finish();
  for (const Item& item : items_) {
    if (item.stage != "install") continue;
    // A result from the history comes first; without one, finished decides.
    const std::string state = !item.result.empty() ? item.result
                              : item.finished      ? "done"
                                                   : unfinished;
    if (item.finished)
      printf("  %-8s %-36s %s 100%%  %s\n", "install", Short(item.name).c_str(), Bar(100).c_str(),
             state.c_str());
    else
      printf("  %-8s %-36s %s    -  %s\n", "install", Short(item.name).c_str(), Bar(0).c_str(),
             state.c_str());
  }
  DrawOverall("the run", true);
}

namespace {
std::atomic<int> g_breaks{0};
std::atomic<bool> g_active{false};
std::function<void()>* g_cancel = nullptr;
std::thread* g_watcher = nullptr;

#ifdef _WIN32
BOOL WINAPI OnBreak(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  // fetch_add returns the count before this break: 0 for the first, which is handled here. FALSE
  // hands a later one to the next handler.
  return g_breaks.fetch_add(1) == 0 ? TRUE : FALSE;  // the second one ends us
}
#else
void OnSignal(int) {
  if (g_breaks.fetch_add(1) != 0) {
    // SIGINT is blocked while its handler runs, so the raised one arrives on return and meets the
    // default action, which ends the program.
    signal(SIGINT, SIG_DFL);
    raise(SIGINT);
  }
}
#endif
}  // namespace

CtrlCHandler::CtrlCHandler(std::function<void()> cancel) {
  // The globals are set before the handler and the thread that read them start. They are shared,
  // so only one CtrlCHandler may live at a time.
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
  g_active = false;
  // The watcher may be inside the cancel call, so the function is deleted only after the join,
  // which waits for that call to return.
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
