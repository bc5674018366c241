// Helpers shared by the benchmark programs (native only).
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace kfpbench {

// Runs a program found on PATH with its output sent to /dev/null. Returns its
// peak resident set in bytes, or -1 if it did not start or did not exit 0.
inline long RunPeak(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  struct rusage ru {};
  if (wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  return ru.ru_maxrss * 1024L;
}

// Runs a program as RunPeak does; true if it exited 0.
inline bool Run(std::vector<std::string> args) { return RunPeak(std::move(args)) >= 0; }

// Times the first call of a benchmark (in its process, the cold call a user
// meets) beside the framework's average over every call; the figure is the
// counter "cold_ms".
class FirstCall {
 public:
  explicit FirstCall(benchmark::State& state) : state_(state) {}
  ~FirstCall() {
    if (ms_ >= 0) state_.counters["cold_ms"] = ms_;
  }
  template <typename Work>
  void operator()(Work work) {
    if (ms_ >= 0) {
      work();
      return;
    }
    auto t0 = std::chrono::steady_clock::now();
    work();
    ms_ = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  }

 private:
  benchmark::State& state_;
  double ms_ = -1;
};

}  // namespace kfpbench
