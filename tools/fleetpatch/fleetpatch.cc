// FleetPatch.exe - command-line form of the interactive update program.
// Every library command goes through the exports of the library loaded by
// full path; `FleetPatch.exe --help` lists the commands and exit codes.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host_console.h"
#include "host_library.h"
#include "host_text.h"
#include "kfp_exports.h"
#include "kfpcore.h"
#include "machine_diag.h"

namespace {

using namespace kfphost;

const char* kExitCodes =
    "Exit codes:\n"
    "  0  done\n"
    "  1  the library answered with a failure (the code is shown with its name)\n"
    "  2  bad command line\n"
    "  3  the library cannot be loaded, or lacks the export the command needs\n"
    "  4  nothing to do: no items to install, no interrupted run to resume\n"
    "  5  a restart (or shutdown) is needed; run `FleetPatch.exe resume` after it\n"
    "  6  cancelled with Ctrl-C\n"
    "  7  another run is active, or an interrupted run must be resumed first\n"
    "With --json every command writes one JSON object to standard output.";

struct Options {
  bool json = false;
  std::string library;
  std::string mode = "release";
  int32_t blMode() const { return mode == "debug" ? 0 : 1; }
};

// One command's output: JSON for scripts, lines for people.
class Out {
 public:
  explicit Out(bool json) : json_(json) { j_.BeginObject(); }
  bool json() const { return json_; }
  Json& j() { return j_; }
  // A "key : value" line for people; the same pair in the JSON object.
  void Field(const char* key, const std::string& label, const std::string& value) {
    if (json_) j_.Str(key, value);
    else printf("%-13s: %s\n", label.c_str(), value.c_str());
  }
  void Say(const std::string& line) {
    if (!json_) printf("%s\n", line.c_str());
  }
  void Error(const std::string& message) {
    if (json_) j_.Str("error", message);
    else fprintf(stderr, "FleetPatch: %s\n", message.c_str());
  }
  void Code(const char* key, uint32_t code, const std::string& name) {
    if (json_) {
      j_.Num(key, code);
      j_.Str((std::string(key) + "_name").c_str(), name);
    }
  }
  int Done(int exit_code) {
    if (json_) {
      j_.Num("exit", exit_code);
      j_.EndObject();
      printf("%s\n", j_.text().c_str());
    }
    fflush(stdout);
    return exit_code;
  }

 private:
  bool json_;
  Json j_;
};

std::string CodeText(uint32_t code) { return Hex(code) + " (" + CodeName(code) + ")"; }

// Loads the library; an empty result with the message in `out` on failure.
std::unique_ptr<HostLibrary> Load(const Options& o, Out* out) {
  auto lib = std::make_unique<HostLibrary>(o.library);
  if (!lib->loaded()) {
    out->Error("cannot load " + lib->path() + ": " + lib->error());
    return nullptr;
  }
  return lib;
}

template <typename Fn>
Fn Need(const HostLibrary& lib, const char* name, Out* out) {
  Fn fn = lib.Get<Fn>(name);
  if (fn == nullptr) out->Error(std::string(name) + " is not exported by " + lib.path());
  return fn;
}

// The interactive program's first question; queries need it answered.
bool Supported(const HostLibrary& lib, Out* out, std::string* model, int* answer) {
  auto is_supported = Need<IsSupportedFn>(lib, "IsSupported", out);
  if (is_supported == nullptr) return false;
  KFP_WCHAR buf[64] = {};
  *answer = is_supported(buf, 64);
  *model = Utf8(buf, 64);
  return true;
}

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
  j.Num("special_item2", s.SpecialItem2);
  j.Str("dest_path", Utf8(s.DestPath, 1024));
  j.EndObject();
}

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
    if (name.size() > 40) name = name.substr(0, 39) + "~";
    printf("  %5u  %-11s %-40s %-12s %9s%s\n", s.Index, ItemTypeName(s.Type), name.c_str(),
           Utf8(s.Version, 64).c_str(), SizeText(s.Size).c_str(),
           s.Severity == 1 ? "  important" : "");
  }
}

enum class QueryKind { kNormal, kForce, kCheckNow, kAll };

// The two-call protocol: the first call reports the size, the second copies
// the records the module holds since the first.
uint32_t Query(const HostLibrary& lib, QueryKind kind, int32_t mode, std::vector<SWITEM>* items,
               Out* out, bool* missing) {
  items->clear();
  *missing = false;
  uint32_t size = 0;
  uint32_t rc = 0;
  auto call = [&](SWITEM* buf, uint32_t* sz) -> uint32_t {
    switch (kind) {
      case QueryKind::kNormal:
        return Need<QueryFn>(lib, "GetUpgradableItems", out)(mode, buf, sz);
      case QueryKind::kForce:
        return Need<Query2Fn>(lib, "GetUpgradableItems2", out)(mode, buf, sz, 1);
      case QueryKind::kCheckNow:
        return Need<QueryFn>(lib, "GetUpgradableItemsForCheckButton", out)(mode, buf, sz);
      case QueryKind::kAll:
        return Need<QueryFn>(lib, "GetAllUpgradableItems", out)(mode, buf, sz);
    }
    return 0;
  };
  const char* name = kind == QueryKind::kNormal     ? "GetUpgradableItems"
                     : kind == QueryKind::kForce    ? "GetUpgradableItems2"
                     : kind == QueryKind::kCheckNow ? "GetUpgradableItemsForCheckButton"
                                                    : "GetAllUpgradableItems";
  if (lib.Find(name) == nullptr) {
    out->Error(std::string(name) + " is not exported by " + lib.path());
    *missing = true;
    return 0;
  }
  rc = call(nullptr, &size);
  if (out->json()) {
    out->j().Num("first_call", rc);
    out->j().Num("first_size", size);
  }
  if (rc != KFP_ERR_BUFFER_TOO_SMALL) {
    // KFP_OK here means "nothing held" (the check-now path without a new
    // index); anything else is the answer itself.
    return rc;
  }
  if (size % sizeof(SWITEM) != 0) {
    out->Error("the library reported " + std::to_string(size) +
               " bytes, not a whole number of records");
    return KFP_ERR_GENERAL;
  }
  items->resize(size / sizeof(SWITEM));
  uint32_t second = size;
  rc = call(items->data(), &second);
  if (rc != KFP_OK) items->clear();
  return rc;
}

// ---- commands ---------------------------------------------------------------

int CmdCheck(const Options& o) {
  Out out(o.json);
  auto lib = Load(o, &out);
  if (!lib) return out.Done(kExitLibrary);
  std::string model;
  int answer = 0;
  if (!Supported(*lib, &out, &model, &answer)) return out.Done(kExitLibrary);
  auto info = lib->Get<GetSystemInformationFn>("GetSystemInformation");
  if (info != nullptr) {
    MACHINE_IDENTITY id = {};
    info(&id);
    out.Field("manufacturer", "manufacturer", id.SystemManufacturer);
    out.Field("type2_model", "board model", Utf8(id.Type2Model, 64));
    out.Field("bios", "BIOS", Utf8(id.BiosVersion, 128));
    static const char* kinds[] = {"notebook", "all-in-one", "desktop"};
    out.Field("enclosure", "enclosure", id.EnclosureKind < 3 ? kinds[id.EnclosureKind] : "other");
  }
  out.Field("model", "model", model.empty() ? "(none)" : model);
  out.Field("supported", "supported",
            std::string(answer == 1 ? "yes" : "no") + " (IsSupported = " +
                std::to_string(answer) + ")");
  if (out.json()) out.j().Num("is_supported", answer);
  return out.Done(answer == 1 ? kExitOk : kExitFailed);
}

int CmdList(const Options& o, QueryKind kind) {
  Out out(o.json);
  auto lib = Load(o, &out);
  if (!lib) return out.Done(kExitLibrary);
  std::string model;
  int answer = 0;
  if (!Supported(*lib, &out, &model, &answer)) return out.Done(kExitLibrary);
  out.Field("model", "model", model);
  if (answer != 1) {
    out.Error("the library does not support this machine");
    return out.Done(kExitFailed);
  }
  std::vector<SWITEM> items;
  bool missing = false;
  uint32_t rc = Query(*lib, kind, o.blMode(), &items, &out, &missing);
  if (missing) return out.Done(kExitLibrary);
  out.Code("code", rc, CodeName(rc));
  out.Say("index        : " + std::string(o.blMode() ? "release" : "debug") + " tree, " +
          CodeText(rc));
  if (out.json()) {
    out.j().BeginArray("items");
    for (const SWITEM& s : items) ItemJson(out.j(), s);
    out.j().EndArray();
  }
  if (rc == KFP_ERR_RUN_PENDING) {
    out.Say("an interrupted run is pending: `FleetPatch.exe resume` goes on with it");
    return out.Done(kExitBusy);
  }
  if (rc == KFP_NO_ITEMS || (rc == KFP_OK && items.empty())) {
    out.Say("offered      : nothing, this machine is up to date");
    return out.Done(kExitNothing);
  }
  if (rc != KFP_OK) return out.Done(kExitFailed);
  out.Say("offered      : " + std::to_string(items.size()) + " item(s)");
  if (!out.json()) ItemTable(items);
  return out.Done(kExitOk);
}

// The callbacks have no context argument: the bars of the one run of this
// process are global.
ProgressBars* g_bars = nullptr;
void KFPAPI OnDownload(const KFP_WCHAR* name, int percent) {
  if (g_bars != nullptr) g_bars->Update("download", Utf8(name, 1024), percent);
}
void KFPAPI OnInstall(const KFP_WCHAR* name, int percent) {
  if (g_bars != nullptr) g_bars->Update("install", Utf8(name, 1024), percent);
}

void BarsJson(Out& out, const ProgressBars& bars) {
  if (!out.json()) return;
  out.j().BeginArray("progress");
  for (const auto& item : bars.items()) {
    out.j().BeginObject();
    out.j().Str("stage", item.stage);
    out.j().Str("name", item.name);
    out.j().Num("last", item.last);
    out.j().Num("updates", item.updates);
    out.j().EndObject();
  }
  out.j().EndArray();
}

// What a run's result means for the person at the keyboard, and the exit.
int AfterRun(const HostLibrary& lib, Out& out, uint32_t rc, bool cancelled_by_key) {
  out.Code("code", rc, RunResultName(rc));
  out.Field("result_text", "result", Hex(rc) + " (" + RunResultName(rc) + ")");
  const uint32_t base = rc & ~0xC0u;
  if (rc < 0x70001000u && (rc & 0x100u)) {
    // The staged UEFI image is flashed by this same process, as the
    // interactive program does right after the run.
    auto uefi = lib.Get<IntFn>("UpdateBIOS_UEFI");
    if (uefi == nullptr) {
      out.Error("UpdateBIOS_UEFI is not exported by " + lib.path());
      return kExitLibrary;
    }
    int flashed = uefi();
    if (out.json()) out.j().Num("uefi", flashed);
    out.Say(std::string("UEFI BIOS    : ") +
            (flashed == 1 ? "flashed; restart the machine to finish, then `resume`"
                          : "the flash tool did not report success"));
    return flashed == 1 ? kExitRestart : kExitFailed;
  }
  if (rc == KFP_ERR_RUN_PENDING) {
    out.Say("an interrupted run is pending: `FleetPatch.exe resume` goes on with it");
    return kExitBusy;
  }
  if (rc == KFP_ERR_RUNNING_THIS_SESSION || rc == KFP_ERR_RUNNING_OTHER_SESSION) return kExitBusy;
  if (rc == KFP_NO_ITEMS) return kExitNothing;
  if (rc >= 0x70001000u) return kExitFailed;
  if (base == 8 || cancelled_by_key) return kExitCancelled;
  if (base == 2 || base == 4) {
    out.Say(std::string("next         : ") + (base == 2 ? "restart" : "shut down") +
            " the machine; the task \"KELO Fleet Patch\" starts `FleetPatch.exe resume` at logon");
    return kExitRestart;
  }
  if (base == 0x20) {
    out.Say("next         : the client's own installer runs now");
    return kExitOk;
  }
  return (rc & 0x80u) ? kExitFailed : kExitOk;
}

int CmdUpdate(const Options& o, bool download_only, const std::vector<std::string>& select) {
  Out out(o.json);
  // The selection is checked before anything is fetched.
  std::vector<uint32_t> wanted;
  for (const std::string& s : select) {
    if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos) {
      out.Error("--select takes item indexes as `list` shows them (for example 3,7), not '" + s +
                "'");
      return out.Done(kExitUsage);
    }
    wanted.push_back(static_cast<uint32_t>(std::stoul(s)));
  }
  auto lib = Load(o, &out);
  if (!lib) return out.Done(kExitLibrary);
  auto update = Need<UpdateFn>(*lib, "Update", &out);
  auto cancel = Need<VoidFn>(*lib, "CancelUpdate", &out);
  if (update == nullptr || cancel == nullptr) return out.Done(kExitLibrary);
  std::string model;
  int answer = 0;
  if (!Supported(*lib, &out, &model, &answer)) return out.Done(kExitLibrary);
  if (answer != 1) {
    out.Error("the library does not support this machine");
    return out.Done(kExitFailed);
  }
  std::vector<SWITEM> items;
  bool missing = false;
  uint32_t rc = Query(*lib, QueryKind::kNormal, o.blMode(), &items, &out, &missing);
  if (missing) return out.Done(kExitLibrary);
  if (rc != KFP_OK || items.empty()) {
    out.Code("code", rc, CodeName(rc));
    out.Say("index        : " + CodeText(rc));
    if (rc == KFP_ERR_RUN_PENDING) {
      out.Say("an interrupted run is pending: `FleetPatch.exe resume` goes on with it");
      return out.Done(kExitBusy);
    }
    if (rc == KFP_NO_ITEMS || rc == KFP_OK) {
      out.Say("nothing to install: this machine is up to date");
      return out.Done(kExitNothing);
    }
    return out.Done(kExitFailed);
  }
  std::vector<SWITEM> chosen;
  if (wanted.empty()) {
    chosen = items;
  } else {
    std::set<uint32_t> seen;
    for (uint32_t w : wanted) {
      if (!seen.insert(w).second) continue;
      auto it = std::find_if(items.begin(), items.end(),
                             [w](const SWITEM& s) { return s.Index == w; });
      if (it == items.end()) {
        std::string have;
        for (const SWITEM& s : items) have += (have.empty() ? "" : ",") + std::to_string(s.Index);
        out.Error("item " + std::to_string(w) + " is not offered; offered: " + have);
        return out.Done(kExitUsage);
      }
      chosen.push_back(*it);
    }
  }
  out.Say("selected     : " + std::to_string(chosen.size()) + " of " +
          std::to_string(items.size()) + " item(s)" +
          (download_only ? ", download only" : ""));
  if (!out.json()) ItemTable(chosen);

  ProgressBars bars(out.json());
  g_bars = &bars;
  bool by_key = false;
  {
    CtrlCHandler ctrl_c([cancel] {
      fprintf(stderr, "\nFleetPatch: cancelling at the next safe point (Ctrl-C again to abort)\n");
      cancel();
    });
    rc = update(download_only ? 1u : 0u, o.blMode(), chosen.data(),
                static_cast<uint32_t>(chosen.size() * sizeof(SWITEM)), &OnDownload, &OnInstall);
    bars.Finish();
    by_key = ctrl_c.fired();
  }
  g_bars = nullptr;
  BarsJson(out, bars);
  if (out.json()) {
    out.j().BeginArray("items");
    for (const SWITEM& s : chosen) ItemJson(out.j(), s);
    out.j().EndArray();
  } else if (download_only && rc == KFP_OK) {
    for (const SWITEM& s : chosen)
      printf("  %-40s -> %s\n", Utf8(s.Name, 256).c_str(), Utf8(s.DestPath, 1024).c_str());
  }
  return out.Done(AfterRun(*lib, out, rc, by_key));
}

int CmdResume(const Options& o) {
  Out out(o.json);
  auto lib = Load(o, &out);
  if (!lib) return out.Done(kExitLibrary);
  auto is_updating = Need<IntFn>(*lib, "IsUpdating", &out);
  auto keep = Need<KeepUpdateFn>(*lib, "KeepUpdate", &out);
  auto cancel = Need<VoidFn>(*lib, "CancelUpdate", &out);
  if (is_updating == nullptr || keep == nullptr || cancel == nullptr)
    return out.Done(kExitLibrary);
  std::string model;
  int answer = 0;
  if (!Supported(*lib, &out, &model, &answer)) return out.Done(kExitLibrary);
  const int pending = is_updating();
  if (out.json()) out.j().Num("is_updating", pending);
  if (pending != 1) {
    out.Say("nothing to resume: no interrupted run is pending");
    return out.Done(kExitNothing);
  }
  out.Say("resuming the interrupted run");
  ProgressBars bars(out.json());
  g_bars = &bars;
  uint32_t rc;
  bool by_key = false;
  {
    CtrlCHandler ctrl_c([cancel] { cancel(); });
    rc = keep(&OnInstall);
    bars.Finish();
    by_key = ctrl_c.fired();
  }
  g_bars = nullptr;
  BarsJson(out, bars);
  return out.Done(AfterRun(*lib, out, rc, by_key));
}

int CmdUefi(const Options& o) {
  Out out(o.json);
  auto lib = Load(o, &out);
  if (!lib) return out.Done(kExitLibrary);
  auto uefi = Need<IntFn>(*lib, "UpdateBIOS_UEFI", &out);
  if (uefi == nullptr) return out.Done(kExitLibrary);
  const int flashed = uefi();
  if (out.json()) out.j().Num("uefi", flashed);
  if (flashed == 1) {
    out.Say("UEFI BIOS    : flashed; restart the machine to finish");
    return out.Done(kExitRestart);
  }
  // The staged values live in the process that ran the update.
  out.Say("UEFI BIOS    : nothing staged in this process (`update` and `resume` flash a staged"
          " image themselves)");
  return out.Done(kExitNothing);
}

std::string TimeText(uint32_t t) {
  if (t == 0) return "-";
  time_t tt = static_cast<time_t>(t);
  struct tm tmv;
#ifdef _WIN32
  if (gmtime_s(&tmv, &tt) != 0) return std::to_string(t);
#else
  if (gmtime_r(&tt, &tmv) == nullptr) return std::to_string(t);
#endif
  char buf[32];
  strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tmv);
  return buf;
}

int CmdHistory(const Options& o) {
  Out out(o.json);
  auto lib = Load(o, &out);
  if (!lib) return out.Done(kExitLibrary);
  auto count = Need<CodeFn>(*lib, "GetLogCount", &out);
  auto get = Need<LogItemFn>(*lib, "GetLogItem", &out);
  if (count == nullptr || get == nullptr) return out.Done(kExitLibrary);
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
  return out.Done(kExitOk);
}

int CmdClear(const Options& o) {
  Out out(o.json);
  auto lib = Load(o, &out);
  if (!lib) return out.Done(kExitLibrary);
  auto clear = Need<ClearLogsFn>(*lib, "ClearLogs", &out);
  if (clear == nullptr) return out.Done(kExitLibrary);
  const int32_t r = clear();
  if (out.json()) out.j().Num("result", r);
  out.Say(std::string("history      : ") +
          (r == -1 ? "no log to clear" : r != 0 ? "cleared" : "could not be deleted"));
  return out.Done(r == 0 ? kExitFailed : r == -1 ? kExitNothing : kExitOk);
}

int CmdClean(const Options& o) {
  Out out(o.json);
  auto lib = Load(o, &out);
  if (!lib) return out.Done(kExitLibrary);
  auto clean = Need<CodeFn>(*lib, "KfpClean", &out);
  if (clean == nullptr) return out.Done(kExitLibrary);
  const uint32_t r = clean();
  out.Code("code", r, CodeName(r));
  out.Say("clean        : run state cleared (" + CodeText(r) +
          "); a pending run keeps its packages");
  return out.Done(r == KFP_OK ? kExitOk : kExitFailed);
}

int CmdKeep(const Options& o) {
  Out out(o.json);
  auto lib = Load(o, &out);
  if (!lib) return out.Done(kExitLibrary);
  auto keep = Need<VoidFn>(*lib, "DoNothingWhenExiting", &out);
  if (keep == nullptr) return out.Done(kExitLibrary);
  keep();
  out.Say("DoNothingWhenExiting called: the download folder stays at unload");
  return out.Done(kExitOk);
}

std::string GuardText(uint32_t code) {
  switch (code) {
    case 1: return "free";
    case KFP_ERR_RUNNING_THIS_SESSION: return "held by another run in this logon session (0x70001009)";
    case KFP_ERR_RUNNING_OTHER_SESSION: return "held by a run of another logon session (0x70001010)";
    default: return "could not be checked (" + Hex(code) + ")";
  }
}

int CmdStatus(const Options& o) {
  Out out(o.json);
  auto lib = Load(o, &out);
  if (!lib) return out.Done(kExitLibrary);
  out.Field("library", "library", lib->path());
  fleetpatch::MachineStatus m = fleetpatch::ReadMachineStatus();
  out.Field("data_folder", "data folder",
            m.data_folder + (m.data_folder_present ? " (present)" : " (missing)"));
  const bool trace_on = m.debug_file || (m.shared_mapped && m.shared_word == 1);
  out.Field("trace", "trace switch",
            std::string(trace_on ? "on" : "off") + " (kfpdebug " +
                (m.debug_file ? "present" : "absent") + ", shared word " +
                (m.shared_mapped ? std::to_string(m.shared_word) : "not mapped") + ")");
  out.Field("guard", "run guard", GuardText(m.guard));
  if (out.json()) {
    out.j().Bool("data_folder_present", m.data_folder_present);
    out.j().Num("guard_code", m.guard);
  }
  static const char* kExports[] = {"IsSupported", "GetUpgradableItems", "Update", "KeepUpdate",
                                   "IsUpdating", "CancelUpdate", "UpdateBIOS_UEFI", "KfpClean"};
  std::string missing;
  for (const char* e : kExports) {
    if (lib->Find(e) == nullptr) missing += std::string(missing.empty() ? "" : ", ") + e;
  }
  out.Field("missing_exports", "exports", missing.empty() ? "all present" : "missing " + missing);
  return out.Done(m.data_folder_present ? kExitOk : kExitFailed);
}

int CmdTrace(const Options& o, const std::string& state) {
  Out out(o.json);
  if (!fleetpatch::SetTraceSwitch(state == "on")) {
    out.Error("the trace switch is not mapped: no interactive program has the library loaded");
    return out.Done(kExitFailed);
  }
  out.Say("trace switch set " + state);
  return out.Done(kExitOk);
}

int CmdHoldGuard(const Options& o, unsigned seconds) {
  Out out(o.json);
  const uint32_t r = fleetpatch::TakeRunGuard();
  out.Code("code", r, r == 1 ? "taken" : GuardText(r));
  out.Say("run guard    : " + (r == 1 ? std::string("taken for ") + std::to_string(seconds) + " s"
                                       : GuardText(r)));
  fflush(stdout);
  if (r == 1) std::this_thread::sleep_for(std::chrono::seconds(seconds));
  fleetpatch::ReleaseRunGuard();
  return out.Done(r == 1 ? kExitOk : kExitBusy);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"FleetPatch.exe - the interactive update program of KELO Fleet Patch, on the "
               "command line.\nLoads kfpcore by full path and works through its exports.",
               "FleetPatch.exe"};
  app.footer(kExitCodes);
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
    rc = CmdList(o, force ? QueryKind::kForce : check_now ? QueryKind::kCheckNow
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
  app.add_subcommand("uefi", "flash a UEFI BIOS image staged by this process's run")
      ->callback([&] { rc = CmdUefi(o); });
  app.add_subcommand("history", "the update history (GetLogCount, GetLogItem)")
      ->callback([&] { rc = CmdHistory(o); });
  app.add_subcommand("clear", "delete the update history (ClearLogs)")
      ->callback([&] { rc = CmdClear(o); });
  app.add_subcommand("clean", "clear the run state and the download folder (KfpClean)")
      ->callback([&] { rc = CmdClean(o); });
  app.add_subcommand("keep", "call DoNothingWhenExiting before the library unloads")
      ->callback([&] { rc = CmdKeep(o); });
  app.add_subcommand("status", "the data folder, trace switch, run guard and exports")
      ->callback([&] { rc = CmdStatus(o); });

  std::string state;
  auto* trace = app.add_subcommand("trace", "set the shared trace switch, as another client "
                                            "process would");
  trace->add_option("state", state, "on or off")->required()->check(CLI::IsMember({"on", "off"}));
  trace->callback([&] { rc = CmdTrace(o, state); });

  unsigned seconds = 0;
  auto* hold = app.add_subcommand("hold-guard", "hold the run guard, as a running update would");
  hold->add_option("seconds", seconds, "how long, 0 to 3600")
      ->required()
      ->check(CLI::Range(0u, 3600u));
  hold->callback([&] { rc = CmdHoldGuard(o, seconds); });

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);  // help on standard output, exit code 0
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return kExitUsage;
  }
  WaitForBackgroundThreads();
  return rc;
}
