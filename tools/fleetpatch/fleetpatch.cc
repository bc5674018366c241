// FleetPatch.exe - command-line form of the interactive update program.
// Every library command goes through the exports of the library loaded by
// full path; `FleetPatch.exe --help` lists the commands and exit codes.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host_console.h"
#include "host_library.h"
#include "host_output.h"
#include "host_text.h"
#include "kfp_cli.h"
#include "kfp_exports.h"
#include "kfpcore.h"

namespace {

using namespace kfphost;

const char* kExitCodes =
    "Exit codes:\n"
    "  0  done\n"
    "  1  the library answered with a failure (the code is shown with its name), or\n"
    "     an item failed to download or install (its history entry is shown)\n"
    "  2  bad command line\n"
    "  3  the library cannot be loaded, or lacks the export the command needs\n"
    "  4  nothing to do: no items to install, no interrupted run to resume, no history to\n"
    "     show or clear, no staged image to flash\n"
    "  5  a restart (or shutdown) is needed; run `FleetPatch.exe resume` after it\n"
    "  6  cancelled with Ctrl-C\n"
    "  7  another run is active, or an interrupted run must be resumed first\n"
    "  130  ended by a second Ctrl-C (on Windows: 0xC000013A)\n"
    "With --json every command, and a bad command line, writes one JSON object to standard\n"
    "output; docs/cli.md lists its fields. Global options go before or after the command.";

struct Options {
  bool json = false;
  std::string library;
  std::string mode = "release";
  // The number the library's query and update exports take for the server tree: "debug" gives 0
  // and anything else gives 1. The option check in main admits only the two spellings, so 1 means
  // release.
  int32_t blMode() const { return mode == "debug" ? 0 : 1; }
};

// A command's output and the library it works through: each export is
// looked up by name, and a missing one is reported with its name.
class Command {
 public:
  // Keeps a reference to the options, so they must outlive the command; main's local does. Each
  // command function makes its own Command, and the library is unloaded when that object goes away
  // at the function's return.
  explicit Command(const Options& o) : out("FleetPatch", o.json), o_(o) {}
  Output out;

  // Loads the library; false (reported) when it cannot be loaded.
  bool Open() {
    lib_ = std::make_unique<HostLibrary>(o_.library);
    if (lib_->loaded()) {
      CheckBesideFiles(*lib_, out);
      return true;
    }
    out.Error("cannot load " + lib_->path() + ": " + lib_->error());
    return false;
  }
  template <typename Fn>
  bool Need(const char* name, Fn* fn) {
    *fn = lib_->Get<Fn>(name);
    if (*fn == nullptr) out.Error(std::string(name) + " is not exported by " + lib_->path());
    return *fn != nullptr;
  }
  const HostLibrary& lib() const { return *lib_; }
  int32_t mode() const { return o_.blMode(); }
  // The interactive program's first question; queries need it answered.
  bool Supported(std::string* model, int* answer) {
    IsSupportedFn is_supported;
    if (!Need("IsSupported", &is_supported)) return false;
    KFP_WCHAR buf[64] = {};
    *answer = is_supported(buf, 64);
    *model = Utf8(buf, 64);
    return true;
  }
  // Supported() for the commands that query or install: exit code to end
  // with, or -1 to go on.
  int RequireSupported() {
    std::string model;
    int answer = 0;
    if (!Supported(&model, &answer)) return kExitLibrary;
    out.Field("model", "model", model);
    if (answer == 1) return -1;
    out.Error("the library does not support this machine");
    return kExitFailed;
  }

 private:
  const Options& o_;
  std::unique_ptr<HostLibrary> lib_;
};

void ItemJson(Json& j, const SWITEM& s) {
  j.BeginObject();
  j.Num("index", s.Index);
  j.Num("type", s.Type);
  j.Str("type_name", ItemTypeName(s.Type));
  j.Num("severity", s.Severity);
  j.Str("name", Utf8(s.Name, 256));
  j.Str("title", Utf8(s.Title, 256));
  j.Str("version", Utf8(s.Version, 64));
  j.Num("size", s.Size);
  j.BeginArray("dependencies");
  for (uint32_t d : s.Dependency) {
    if (d == 0) break;
    j.Num(nullptr, d);
  }
  j.EndArray();
  j.Num("release_date", s.ReleaseDate);
  j.Bool("important", s.Severity == 1);
  j.Bool("severity_reminder", s.SpecialItem2 != 0);
  j.Str("dest_path", Utf8(s.DestPath, 1024));
  j.EndObject();
}

// Picks the unit by powers of 1024: 1023 gives "1023 B", 1536 gives "1.5 KB" and 1048576 gives
// "1.0 MB". The largest 32-bit value gives "4096.0 MB", nine characters, which is the width of the
// size column in ItemTable.
std::string SizeText(uint32_t bytes) {
  char buf[32];
  if (bytes >= 1024 * 1024) snprintf(buf, sizeof buf, "%.1f MB", bytes / 1048576.0);
  else if (bytes >= 1024) snprintf(buf, sizeof buf, "%.1f KB", bytes / 1024.0);
  else snprintf(buf, sizeof buf, "%u B", bytes);
  return buf;
}

void ItemTable(const std::vector<SWITEM>& items) {
  printf("  %5s  %-11s %-40s %-12s %9s\n", "index", "type", "name", "version", "size");
  for (const SWITEM& s : items) {
    std::string name = Utf8(s.Name, 256);
    // A longer name is cut to 39 bytes plus "~", exactly the 40 of its column, so the version and
    // size columns stay in line.
    if (name.size() > 40) name = name.substr(0, 39) + "~";
    printf("  %5u  %-11s %-40s %-12s %9s%s\n", s.Index, ItemTypeName(s.Type), name.c_str(),
           Utf8(s.Version, 64).c_str(), SizeText(s.Size).c_str(),
           s.Severity == 1 ? "  important" : "");
  }
}

enum class QueryKind { kNormal, kForce, kCheckNow, kAll };

// The two-call protocol: the first call reports the size, the second copies
// the records the module holds since the first. False when the export is
// missing (reported); `rc` is the library's answer.
bool Query(Command& c, QueryKind kind, std::vector<SWITEM>* items, uint32_t* rc) {
  items->clear();
  const int32_t mode = c.mode();
  std::function<uint32_t(SWITEM*, uint32_t*)> call;
  if (kind == QueryKind::kForce) {
    Query2Fn fn;
    if (!c.Need("GetUpgradableItems2", &fn)) return false;
    call = [fn, mode](SWITEM* buf, uint32_t* size) { return fn(mode, buf, size, 1); };
  } else {
    QueryFn fn;
    const char* name = kind == QueryKind::kNormal     ? "GetUpgradableItems"
                       : kind == QueryKind::kCheckNow ? "GetUpgradableItemsForCheckButton"
                                                      : "GetAllUpgradableItems";
    if (!c.Need(name, &fn)) return false;
    call = [fn, mode](SWITEM* buf, uint32_t* size) { return fn(mode, buf, size); };
  }
  uint32_t size = 0;
  *rc = call(nullptr, &size);
  // KFP_OK here means "nothing held" (the check-now path without a new
  // index); anything else is the answer itself.
  if (*rc != KFP_ERR_BUFFER_TOO_SMALL) return true;
  if (size % sizeof(SWITEM) != 0) {
    c.out.Error("the library reported " + std::to_string(size) +
                " bytes, not a whole number of records");
    *rc = KFP_ERR_GENERAL;
    return true;
  }
  items->resize(size / sizeof(SWITEM));
  uint32_t second = size;
  *rc = call(items->data(), &second);
  if (*rc != KFP_OK) items->clear();
  return true;
}

// The history's length now; 0 without the export.
uint32_t HistoryMark(Command& c) {
  CodeFn count = c.lib().Get<CodeFn>("GetLogCount");
  return count != nullptr ? count() : 0;
}

// Shows the failed entries written since `mark`, each with the text that
// names its cause; how many there were.
size_t ShowNewFailures(Command& c, uint32_t mark) {
  CodeFn count = c.lib().Get<CodeFn>("GetLogCount");
  LogItemFn get = c.lib().Get<LogItemFn>("GetLogItem");
  if (count == nullptr || get == nullptr) return 0;
  const uint32_t n = count();
  size_t failed = 0;
  if (c.out.json()) c.out.j().BeginArray("failures");
  for (uint32_t i = mark; i < n; ++i) {
    LOG_ITEM item = {};
    if (get(i, &item) != KFP_OK || item.Success != 0) continue;
    ++failed;
    const std::string name = item.Type == 255 ? "index" : Utf8(item.Name, 256);
    const std::string text = Utf8(item.Description, 256);
    if (c.out.json()) {
      c.out.j().BeginObject();
      c.out.j().Str("name", name);
      c.out.j().Str("description", text);
      c.out.j().EndObject();
    } else {
      printf("failed       : %s: %s\n", name.c_str(), text.c_str());
    }
  }
  if (c.out.json()) c.out.j().EndArray();
  return failed;
}

void SayPending(Output& out) {
  out.Say("an interrupted run is pending: `FleetPatch.exe resume` goes on with it");
}

// What a query's answer leaves to do: the exit code when nothing is to be
// installed, else -1.
int QueryExit(Command& c, uint32_t rc, const std::vector<SWITEM>& items) {
  Output& out = c.out;
  if (rc == KFP_ERR_RUN_PENDING) {
    SayPending(out);
    return kExitBusy;
  }
  if (rc == KFP_NO_ITEMS) {
    out.Line("offered", "nothing, this machine is up to date");
    return kExitNothing;
  }
  if (rc == KFP_OK && items.empty()) {
    // The check-now query without a new index holds nothing to offer.
    out.Line("offered", "nothing new: the index is the one checked before");
    return kExitNothing;
  }
  if (rc != KFP_OK) out.Error(QueryFailure(rc, DeploymentAddress(c.lib(), "HttpsBase")));
  return rc == KFP_OK ? -1 : kExitFailed;
}

// ---- commands ---------------------------------------------------------------

int CmdCheck(const Options& o) {
  Command c(o);
  std::string model;
  int answer = 0;
  if (!c.Open() || !c.Supported(&model, &answer)) return c.out.Done(kExitLibrary);
  GetSystemInformationFn info = c.lib().Get<GetSystemInformationFn>("GetSystemInformation");
  if (info != nullptr) {
    MACHINE_IDENTITY id = {};
    info(&id);
    c.out.Field("manufacturer", "manufacturer", id.SystemManufacturer);
    c.out.Field("type2_model", "board model", Utf8(id.Type2Model, 64));
    c.out.Field("bios", "BIOS", Utf8(id.BiosVersion, 128));
    static const char* kinds[] = {"notebook", "all-in-one", "desktop"};
    c.out.Field("enclosure", "enclosure", id.EnclosureKind < 3 ? kinds[id.EnclosureKind] : "other");
  }
  c.out.Field("model", "model", model.empty() ? "(none)" : model);
  c.out.Line("supported", std::string(answer == 1 ? "yes" : "no") +
                              " (IsSupported = " + std::to_string(answer) + ")");
  if (c.out.json()) {
    c.out.j().Bool("supported", answer == 1);
    c.out.j().Num("is_supported", answer);
  }
  return c.out.Done(answer == 1 ? kExitOk : kExitFailed);
}

int CmdList(const Options& o, QueryKind kind) {
  Command c(o);
  if (!c.Open()) return c.out.Done(kExitLibrary);
  if (int exit = c.RequireSupported(); exit >= 0) return c.out.Done(exit);
  std::vector<SWITEM> items;
  uint32_t rc = 0;
  const uint32_t mark = HistoryMark(c);
  if (!Query(c, kind, &items, &rc)) return c.out.Done(kExitLibrary);
  c.out.Code("code", rc, CodeName(rc));
  c.out.Line("index", std::string(c.mode() ? "release" : "debug") + " tree, " + CodeText(rc));
  ShowNewFailures(c, mark);
  if (c.out.json()) {
    c.out.j().BeginArray("items");
    for (const SWITEM& s : items) ItemJson(c.out.j(), s);
    c.out.j().EndArray();
  }
  if (int exit = QueryExit(c, rc, items); exit >= 0) return c.out.Done(exit);
  c.out.Line("offered", std::to_string(items.size()) + " item(s)");
  if (!c.out.json()) ItemTable(items);
  return c.out.Done(kExitOk);
}

// The callbacks have no context argument: the bars of the one run of this
// process are global.
ProgressBars* g_bars = nullptr;
// Handed to Update as a plain function pointer. It draws only while WithBars has set g_bars; a
// call outside that time is dropped.
void KFPAPI OnDownload(const KFP_WCHAR* name, int percent) {
  if (g_bars != nullptr) g_bars->Update("download", Utf8(name, 1024), percent);
}
void KFPAPI OnInstall(const KFP_WCHAR* name, int percent) {
  if (g_bars != nullptr) g_bars->Update("install", Utf8(name, 1024), percent);
}

// The results of the items of this run, from the history entries it added
// (after the `before` entries there were): "verified" or "failed" by name.
void Results(Command& c, uint32_t before, ProgressBars* bars) {
  CodeFn count = c.lib().Get<CodeFn>("GetLogCount");
  LogItemFn get = c.lib().Get<LogItemFn>("GetLogItem");
  if (count == nullptr || get == nullptr) return;
  const uint32_t n = count();
  for (uint32_t i = before; i < n; ++i) {
    LOG_ITEM entry = {};
    if (get(i, &entry) != KFP_OK) continue;
    const std::string name = Utf8(entry.Name, 256);
    for (auto& item : bars->items()) {
      if (item.stage != "install" || item.name != name) continue;
      item.result = entry.Success != 0 ? "verified" : "failed";
      // Verified at its end: through all of its steps, even when the run
      // stopped for a restart before its closing report.
      if (entry.Success != 0) item.finished = true;
    }
  }
}

// Runs `run` with the progress drawn and Ctrl-C calling CancelUpdate; its
// result, and whether the key was pressed.
uint32_t WithBars(Command& c, VoidFn cancel, const std::function<uint32_t()>& run, bool* by_key) {
  Output& out = c.out;
  ProgressBars bars(out.json());
  CodeFn count = c.lib().Get<CodeFn>("GetLogCount");
  const uint32_t before = count != nullptr ? count() : 0;
  g_bars = &bars;
  uint32_t rc;
  {
    CtrlCHandler ctrl_c([cancel] {
      fprintf(stderr, "\nFleetPatch: cancelling at the next safe point (Ctrl-C again to abort)\n");
      cancel();
    });
    rc = run();
    bars.Finish();
    *by_key = ctrl_c.fired();
  }
  g_bars = nullptr;
  Results(c, before, &bars);
  const uint32_t base = rc & ~0xC0u;
  const bool restart = rc < 0x70001000u && ((rc & 0x100u) != 0 || base == 2 || base == 4);
  bars.Summary(restart                ? "goes on after the restart"
               : base == 8 || *by_key ? "cancelled"
                                      : "stopped");
  if (out.json()) {
    out.j().BeginArray("progress");
    for (const auto& item : bars.items()) {
      out.j().BeginObject();
      out.j().Str("stage", item.stage);
      out.j().Str("name", item.name);
      if (item.stage == "install") {
        if (item.finished) out.j().Num("percent", 100);
        else out.j().Null("percent");
        out.j().Bool("finished", item.finished);
        if (item.result.empty()) out.j().Null("result");
        else out.j().Str("result", item.result);
      } else {
        out.j().Num("percent", item.last);
      }
      out.j().Num("reports", item.updates);
      out.j().EndObject();
    }
    out.j().EndArray();
    if (bars.overall() >= 0) out.j().Num("overall_percent", bars.overall());
    else out.j().Null("overall_percent");
  }
  return rc;
}

// What a run's result means for the person at the keyboard, and the exit.
int AfterRun(Command& c, uint32_t rc, bool cancelled_by_key) {
  Output& out = c.out;
  out.Code("code", rc, RunResultName(rc));
  out.Line("result", Hex(rc) + " (" + RunResultName(rc) + ")");
  const uint32_t base = rc & ~0xC0u;
  if (rc < 0x70001000u && (rc & 0x100u)) {
    // The staged UEFI image is flashed by this same process, as the
    // interactive program does right after the run.
    IntFn uefi;
    if (!c.Need("UpdateBIOS_UEFI", &uefi)) return kExitLibrary;
    int flashed = uefi();
    if (out.json()) out.j().Bool("uefi_flashed", flashed == 1);
    out.Line("UEFI BIOS", flashed == 1 ? "flashed; restart the machine to finish, then `resume`"
                                       : "the flash tool did not report success");
    return flashed == 1 ? kExitRestart : kExitFailed;
  }
  if (rc == KFP_ERR_RUN_PENDING) {
    SayPending(out);
    return kExitBusy;
  }
  if (rc == KFP_ERR_RUNNING_THIS_SESSION || rc == KFP_ERR_RUNNING_OTHER_SESSION) return kExitBusy;
  if (rc == KFP_NO_ITEMS) return kExitNothing;
  if (rc >= 0x70001000u) return kExitFailed;
  if (base == 8 || cancelled_by_key) return kExitCancelled;
  if (base == 2 || base == 4) {
    out.Line("next", std::string(base == 2 ? "restart" : "shut down") +
                         " the machine; the task \"KELO Fleet Patch\" starts `FleetPatch.exe "
                         "resume` at logon");
    return kExitRestart;
  }
  if (base == 0x20) {
    out.Line("next", "the client's own installer runs now");
    return kExitOk;
  }
  return (rc & 0x80u) ? kExitFailed : kExitOk;
}

// The items of `offered` named by `wanted` (all when empty), each once;
// false (reported) when one is not offered.
bool Choose(Output& out, const std::vector<SWITEM>& offered, const std::vector<uint32_t>& wanted,
            std::vector<SWITEM>* chosen) {
  if (wanted.empty()) {
    *chosen = offered;
    return true;
  }
  std::set<uint32_t> seen;
  for (uint32_t w : wanted) {
    if (!seen.insert(w).second) continue;
    auto it =
        std::find_if(offered.begin(), offered.end(), [w](const SWITEM& s) { return s.Index == w; });
    if (it == offered.end()) {
      std::string have;
      for (const SWITEM& s : offered) have += (have.empty() ? "" : ",") + std::to_string(s.Index);
      out.Error("item " + std::to_string(w) + " is not offered; offered: " + have);
      return false;
    }
    chosen->push_back(*it);
  }
  return true;
}

int CmdUpdate(const Options& o, bool download_only, const std::vector<std::string>& select) {
  Command c(o);
  // The selection is checked before anything is fetched.
  std::vector<uint32_t> wanted;
  for (const std::string& s : select) {
    if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos) {
      c.out.Error("--select takes item indexes as `list` shows them (for example 3,7), not '" + s +
                  "'");
      return c.out.Done(kExitUsage);
    }
    wanted.push_back(static_cast<uint32_t>(std::stoul(s)));
  }
  UpdateFn update;
  VoidFn cancel;
  if (!c.Open() || !c.Need("Update", &update) || !c.Need("CancelUpdate", &cancel))
    return c.out.Done(kExitLibrary);
  if (int exit = c.RequireSupported(); exit >= 0) return c.out.Done(exit);
  std::vector<SWITEM> items;
  uint32_t rc = 0;
  uint32_t mark = HistoryMark(c);
  if (!Query(c, QueryKind::kNormal, &items, &rc)) return c.out.Done(kExitLibrary);
  if (rc != KFP_OK || items.empty()) {
    c.out.Code("code", rc, CodeName(rc));
    c.out.Line("index", CodeText(rc));
    ShowNewFailures(c, mark);
    return c.out.Done(QueryExit(c, rc, items));
  }
  mark = HistoryMark(c);
  std::vector<SWITEM> chosen;
  if (!Choose(c.out, items, wanted, &chosen)) return c.out.Done(kExitUsage);
  c.out.Line("selected", std::to_string(chosen.size()) + " of " + std::to_string(items.size()) +
                             " item(s)" + (download_only ? ", download only" : ""));
  if (!c.out.json()) ItemTable(chosen);

  bool by_key = false;
  rc = WithBars(
      c, cancel,
      [&] {
        return update(download_only ? 1u : 0u, c.mode(), chosen.data(),
                      static_cast<uint32_t>(chosen.size() * sizeof(SWITEM)), &OnDownload,
                      &OnInstall);
      },
      &by_key);
  if (c.out.json()) {
    c.out.j().BeginArray("items");
    for (const SWITEM& s : chosen) ItemJson(c.out.j(), s);
    c.out.j().EndArray();
  } else if (download_only && rc == KFP_OK) {
    for (const SWITEM& s : chosen)
      printf("  %-40s -> %s\n", Utf8(s.Name, 256).c_str(), Utf8(s.DestPath, 1024).c_str());
  }
  // Items that failed to download never reach the run's result bits: the
  // history the run wrote is what tells.
  const size_t failed = ShowNewFailures(c, mark);
  int exit = AfterRun(c, rc, by_key);
  if (failed > 0 && exit == kExitOk) exit = kExitFailed;
  return c.out.Done(exit);
}

int CmdResume(const Options& o) {
  Command c(o);
  IntFn is_updating;
  KeepUpdateFn keep;
  VoidFn cancel;
  std::string model;
  int answer = 0;
  if (!c.Open() || !c.Need("IsUpdating", &is_updating) || !c.Need("KeepUpdate", &keep) ||
      !c.Need("CancelUpdate", &cancel) || !c.Supported(&model, &answer))
    return c.out.Done(kExitLibrary);
  const int pending = is_updating();
  if (c.out.json()) c.out.j().Bool("pending", pending == 1);
  if (pending != 1) {
    c.out.Say("nothing to resume: no interrupted run is pending");
    return c.out.Done(kExitNothing);
  }
  c.out.Say("resuming the interrupted run");
  const uint32_t mark = HistoryMark(c);
  bool by_key = false;
  const uint32_t rc = WithBars(
      c, cancel, [keep] { return keep(&OnInstall); }, &by_key);
  const size_t failed = ShowNewFailures(c, mark);
  int exit = AfterRun(c, rc, by_key);
  if (failed > 0 && exit == kExitOk) exit = kExitFailed;
  return c.out.Done(exit);
}

int CmdUefi(const Options& o) {
  Command c(o);
  IntFn uefi;
  if (!c.Open() || !c.Need("UpdateBIOS_UEFI", &uefi)) return c.out.Done(kExitLibrary);
  const int flashed = uefi();
  if (c.out.json()) c.out.j().Bool("uefi_flashed", flashed == 1);
  if (flashed == 1) {
    c.out.Line("UEFI BIOS", "flashed; restart the machine to finish");
    return c.out.Done(kExitRestart);
  }
  // The staged values live in the process that ran the update.
  c.out.Line("UEFI BIOS",
             "nothing staged in this process (`update` and `resume` flash a staged"
             " image themselves)");
  return c.out.Done(kExitNothing);
}

// Gives UTC, as the column head says, for seconds since 1970: 86400 gives "1970-01-02 00:00", 16
// characters for a 16-wide column. Zero stands for no time and gives "-"; a value the C library
// cannot convert is shown as the bare number.
std::string TimeText(uint32_t t) {
  if (t == 0) return "-";
  time_t tt = static_cast<time_t>(t);
  struct tm tmv;
#ifdef _WIN32
  // The Windows function takes its arguments in the other order from gmtime_r and returns zero on
  // success, hence the two different tests.
  if (gmtime_s(&tmv, &tt) != 0) return std::to_string(t);
#else
  if (gmtime_r(&tt, &tmv) == nullptr) return std::to_string(t);
#endif
  char buf[32];
  strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tmv);
  return buf;
}

int CmdHistory(const Options& o) {
  Command c(o);
  CodeFn count;
  LogItemFn get;
  if (!c.Open() || !c.Need("GetLogCount", &count) || !c.Need("GetLogItem", &get))
    return c.out.Done(kExitLibrary);
  Output& out = c.out;
  const uint32_t n = count();
  if (out.json()) {
    out.j().Num("count", n);
    out.j().BeginArray("entries");
  } else {
    printf("history      : %u entr%s\n", n, n == 1 ? "y" : "ies");
    if (n > 0)
      printf("  %-16s %-7s %-11s %-36s %-12s %s\n", "time (UTC)", "result", "type", "name",
             "version", "description");
  }
  for (uint32_t i = 0; i < n; ++i) {
    LOG_ITEM item = {};
    const uint32_t rc = get(i, &item);
    if (rc != KFP_OK) continue;
    const std::string name = Utf8(item.Name, 256);
    const std::string type = item.Type == 255 ? "-" : ItemTypeName(item.Type);
    if (out.json()) {
      out.j().BeginObject();
      out.j().Num("time", item.Time);
      out.j().Bool("success", item.Success != 0);
      out.j().Num("type", item.Type);
      out.j().Str("name", name);
      out.j().Str("version", Utf8(item.Version, 64));
      out.j().Str("description", Utf8(item.Description, 256));
      out.j().Num("severity", item.Severity);
      out.j().EndObject();
    } else {
      printf("  %-16s %-7s %-11s %-36s %-12s %s\n", TimeText(item.Time).c_str(),
             item.Success != 0 ? "ok" : "failed", type.c_str(),
             (name.size() > 36 ? name.substr(0, 35) + "~" : name).c_str(),
             Utf8(item.Version, 64).c_str(), Utf8(item.Description, 256).c_str());
    }
  }
  if (out.json()) out.j().EndArray();
  return out.Done(n == 0 ? kExitNothing : kExitOk);
}

int CmdClear(const Options& o) {
  Command c(o);
  ClearLogsFn clear;
  if (!c.Open() || !c.Need("ClearLogs", &clear)) return c.out.Done(kExitLibrary);
  const int32_t r = clear();
  if (c.out.json()) {
    c.out.j().Bool("had_history", r != -1);
    c.out.j().Bool("cleared", r != -1 && r != 0);
  }
  c.out.Line("history", r == -1 ? "no log to clear" : r != 0 ? "cleared" : "could not be deleted");
  return c.out.Done(r == 0 ? kExitFailed : r == -1 ? kExitNothing : kExitOk);
}

int CmdClean(const Options& o) {
  Command c(o);
  CodeFn clean;
  if (!c.Open() || !c.Need("KfpClean", &clean)) return c.out.Done(kExitLibrary);
  const uint32_t r = clean();
  c.out.Code("code", r, CodeName(r));
  c.out.Line("clean", "run state cleared (" + CodeText(r) + "); a pending run keeps its packages");
  return c.out.Done(r == KFP_OK ? kExitOk : kExitFailed);
}

int CmdKeep(const Options& o) {
  Command c(o);
  VoidFn keep;
  if (!c.Open() || !c.Need("DoNothingWhenExiting", &keep)) return c.out.Done(kExitLibrary);
  // Takes effect at unload, and the library is unloaded when c is destroyed at the return, so the
  // call has to be made while c is alive.
  keep();
  c.out.Say("DoNothingWhenExiting called: the download folder stays at unload");
  return c.out.Done(kExitOk);
}

// Every export a command of this program calls.
const char* const kCommandExports[] = {"IsSupported",
                                       "GetSystemInformation",
                                       "GetUpgradableItems",
                                       "GetUpgradableItems2",
                                       "GetUpgradableItemsForCheckButton",
                                       "GetAllUpgradableItems",
                                       "Update",
                                       "CancelUpdate",
                                       "KeepUpdate",
                                       "IsUpdating",
                                       "UpdateBIOS_UEFI",
                                       "GetLogCount",
                                       "GetLogItem",
                                       "ClearLogs",
                                       "KfpClean",
                                       "DoNothingWhenExiting"};

int CmdLibrary(const Options& o) {
  Command c(o);
  if (!c.Open()) return c.out.Done(kExitLibrary);
  c.out.Field("library", "library", c.lib().path());
  std::string missing;
  if (c.out.json()) c.out.j().BeginArray("missing");
  for (const char* e : kCommandExports) {
    // Find and not Need, because Need would report an error for each name. The loop goes through
    // the whole table, so one run shows everything that is missing.
    if (c.lib().Find(e) != nullptr) continue;
    missing += std::string(missing.empty() ? "" : ", ") + e;
    if (c.out.json()) c.out.j().Str(nullptr, e);
  }
  if (c.out.json()) c.out.j().EndArray();
  c.out.Line("exports", missing.empty() ? "all that the commands call" : "missing " + missing);
  return c.out.Done(missing.empty() ? kExitOk : kExitLibrary);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "FleetPatch.exe - the interactive update program of KELO Fleet Patch, on the "
      "command line.\nLoads kfpcore by full path and works through its exports.",
      "FleetPatch.exe"};
  // The global options are taken after the command too.
  app.fallthrough();
  app.set_version_flag("--version", std::string("FleetPatch.exe ") + KFP_HOST_VERSION);
  app.require_subcommand(1);
  Options o;
  app.add_flag("--json", o.json, "write one JSON object to standard output");
  app.add_option("--library", o.library, "full path of the library (default: beside the program)");
  app.add_option("--mode", o.mode, "server tree: release or debug")
      ->check(CLI::IsMember({"release", "debug"}));

  int rc = kExitUsage;
  auto* check = app.add_subcommand("check", "is this one of the maker's machines (IsSupported)");
  check->callback([&] { rc = CmdCheck(o); });

  bool force = false, check_now = false, all = false;
  auto* list = app.add_subcommand("list", "what the update server offers this machine");
  list->add_flag("--force", force, "fetch the index even if fetched today (GetUpgradableItems2)");
  list->add_flag("--check-now", check_now, "the check-now button's query, through the pre-index");
  list->add_flag("--all", all, "every applicable item in one call (GetAllUpgradableItems)");
  list->callback([&] {
    if (int(force) + int(check_now) + int(all) > 1)
      throw CLI::ValidationError("list", "--force, --check-now and --all exclude each other");
    rc = CmdList(o, force       ? QueryKind::kForce
                    : check_now ? QueryKind::kCheckNow
                    : all       ? QueryKind::kAll
                                : QueryKind::kNormal);
  });

  bool download_only = false;
  std::vector<std::string> select;
  auto* update = app.add_subcommand("update", "download and install what is offered");
  update->add_flag("--download-only", download_only, "download and verify, install nothing");
  update->add_option("--select", select, "item indexes to install, as `list` shows them: 3,7")
      ->delimiter(',');
  update->callback([&] { rc = CmdUpdate(o, download_only, select); });

  app.add_subcommand("resume", "go on with a run that stopped for a restart (KeepUpdate)")
      ->callback([&] { rc = CmdResume(o); });
  app.add_subcommand("uefi", "flash a UEFI BIOS image staged by this process's run")->callback([&] {
    rc = CmdUefi(o);
  });
  app.add_subcommand("history", "the update history (GetLogCount, GetLogItem)")->callback([&] {
    rc = CmdHistory(o);
  });
  app.add_subcommand("clear", "delete the update history (ClearLogs)")->callback([&] {
    rc = CmdClear(o);
  });
  app.add_subcommand("clean", "clear the run state and the download folder (KfpClean)")
      ->callback([&] { rc = CmdClean(o); });
  app.add_subcommand("keep", "call DoNothingWhenExiting before the library unloads")->callback([&] {
    rc = CmdKeep(o);
  });
  app.add_subcommand("library",
                     "the library loaded, and whether it has every export the "
                     "commands call")
      ->callback([&] { rc = CmdLibrary(o); });

  // The exit codes once, in the top help; the commands point there.
  app.footer(kExitCodes);
  for (CLI::App* sub : app.get_subcommands({}))
    sub->footer("Exit codes and the global options: FleetPatch.exe --help.");
  if (int exit = kfpcli::ParseCommands(app, argc, argv); exit >= 0) return exit;
  if (rc == kExitCancelled) {
    // After Ctrl-C the user waits for the prompt, not for the library's
    // usage events still on their way: they are dropped with the process.
    fflush(nullptr);
    std::_Exit(rc);
  }
  WaitForBackgroundThreads();
  return rc;
}
