// kfp-diag - the machine as another process of the client sees it: the
// data folder, the shared trace switch and the run guard. A developer and
// test tool; `kfp-diag --help` lists the commands and exit codes.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "state/module.h"
#include "base/text.h"
#include "host_output.h"
#include "host_text.h"
#include "kfp_cli.h"
#include "platform/platform.h"

namespace {

using kfphost::Hex;
using kfphost::Output;

const char* kExitCodes =
    "Exit codes:\n"
    "  0  done\n"
    "  1  the data folder is missing, or no process has the trace switch mapped\n"
    "  2  bad command line\n"
    "  7  the run guard is held by another run\n"
    "With --json every command writes one JSON object to standard output.";

// The numbers agree with the same names in kfphost::Exit and are repeated in the help text above;
// change them together.
enum Exit { kExitOk = 0, kExitFailed = 1, kExitUsage = 2, kExitBusy = 7 };

const char16_t* kSharedName = u"Global\\KELO_FLEETPATCH_SHARED_MEMORY";

// Here 1 is the success value of taking the guard, so it reads as "free" for a caller that only
// probes it.
std::string GuardText(uint32_t code) {
  switch (code) {
    case 1: return "free";
    case 0x70001009: return "held by another run in this logon session (0x70001009)";
    case 0x70001010: return "held by a run of another logon session (0x70001010)";
    default: return "could not be checked (" + Hex(code) + ")";
  }
}

// The first word of the shared block, the switch the library's trace
// follows; false when no process has the block.
bool MapSwitch(std::unique_ptr<kfp::SharedMemory>* view) {
  // A successful call that leaves the view empty also counts as not mapped, so callers may use the
  // view's data whenever this returns true.
  return kfp::Sys().ipc->OpenSharedMemory(kSharedName, 64, view).ok() && *view;
}

// The exit code depends on the data folder alone: an unmapped switch or a held guard is reported
// in the output but still ends with 0.
int CmdStatus(bool json) {
  Output out("kfp-diag", json);
  const bool present = kfp::FileExists(kfp::kDataFolder);
  out.Field("data_folder", "data folder",
            kfp::ToUtf8(kfp::kDataFolder) + (present ? " (present)" : " (missing)"));
  const bool debug_file = kfp::FileExists(kfp::DataFile(u"kfpdebug"));
  std::unique_ptr<kfp::SharedMemory> view;
  const bool mapped = MapSwitch(&view);
  // Other processes can change this word at any time; volatile makes the read go to the shared
  // memory. The value is copied once, so that the state and the number shown below agree.
  const uint32_t word = mapped ? *reinterpret_cast<volatile uint32_t*>(view->data()) : 0;
  // Either source turns the trace on, but of the word only the value 1 does: with no kfpdebug
  // file, a word of 2 is shown as "off" with "shared word 2".
  out.Field("trace", "trace switch",
            std::string(debug_file || word == 1 ? "on" : "off") + " (kfpdebug " +
                (debug_file ? "present" : "absent") + ", shared word " +
                (mapped ? std::to_string(word) : "not mapped") + ")");
  // The guard's state is learned by trying to take it, so a free guard is held for a moment; it is
  // given back before anything about it is printed.
  const uint32_t guard = kfp::AcquireRunInstance();
  kfp::ReleaseRunInstance();
  out.Field("guard", "run guard", GuardText(guard));
  if (out.json()) {
    out.j().Bool("data_folder_present", present);
    out.j().Num("guard_code", guard);
  }
  return out.Done(present ? kExitOk : kExitFailed);
}

// The command line accepts only "on" and "off", so everything other than "on" can be written as 0
// below.
int CmdTrace(bool json, const std::string& state) {
  Output out("kfp-diag", json);
  std::unique_ptr<kfp::SharedMemory> view;
  if (!MapSwitch(&view)) {
    out.Error("the trace switch is not mapped: no interactive program has the library loaded");
    return out.Done(kExitFailed);
  }
  *reinterpret_cast<volatile uint32_t*>(view->data()) = state == "on" ? 1 : 0;
  out.Say("trace switch set " + state);
  return out.Done(kExitOk);
}

// Takes the guard, announces it, waits and lets go, in that order. If the guard is not obtained
// there is neither a ready file nor a wait, and the command ends with kExitBusy.
int CmdHoldGuard(bool json, unsigned seconds, const std::string& ready) {
  Output out("kfp-diag", json);
  const uint32_t r = kfp::AcquireRunInstance();
  out.Code("code", r, r == 1 ? "taken" : GuardText(r));
  out.Line("run guard", r == 1 ? "taken for " + std::to_string(seconds) + " s" : GuardText(r));
  // Without this, a reader on a pipe could see the line only after the wait. With --json nothing
  // is printed before Done, so there the ready file is the signal to watch.
  fflush(stdout);
  if (r == 1 && !ready.empty()) {
    FILE* f = fopen(ready.c_str(), "wb");
    if (f == nullptr || fputs("taken\n", f) < 0) {
      if (f != nullptr) fclose(f);
      kfp::ReleaseRunInstance();
      out.Error("cannot write " + ready);
      return out.Done(kExitFailed);
    }
    // Closing the file before the sleep writes out its buffered text while the guard is still
    // held.
    fclose(f);
  }
  if (r == 1) std::this_thread::sleep_for(std::chrono::seconds(seconds));
  kfp::ReleaseRunInstance();
  return out.Done(r == 1 ? kExitOk : kExitBusy);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "kfp-diag - developer and test tool: the data folder, the shared trace switch and "
      "the run guard, as another process of the client sees them.\nNot a host "
      "program: it uses the core's platform services directly.",
      "kfp-diag"};
  app.footer(kExitCodes);
  app.require_subcommand(1);
  bool json = false;
  app.add_flag("--json", json, "write one JSON object to standard output");

  int rc = kExitUsage;
  app.add_subcommand("status", "the data folder, the trace switch and the run guard")
      ->callback([&] { rc = CmdStatus(json); });

  std::string state;
  auto* trace = app.add_subcommand("trace",
                                   "set the shared trace switch, as another client "
                                   "process would");
  trace->add_option("state", state, "on or off")->required()->check(CLI::IsMember({"on", "off"}));
  trace->callback([&] { rc = CmdTrace(json, state); });

  unsigned seconds = 0;
  std::string ready;
  auto* hold = app.add_subcommand("hold-guard", "hold the run guard, as a running update would");
  hold->add_option("seconds", seconds, "how long, 0 to 3600")
      ->required()
      ->check(CLI::Range(0u, 3600u));
  hold->add_option("--ready", ready, "a file written once the guard is held");
  hold->callback([&] { rc = CmdHoldGuard(json, seconds, ready); });

  if (int exit = kfpcli::Parse(app, argc, argv); exit >= 0) return exit;
  return rc;
}
