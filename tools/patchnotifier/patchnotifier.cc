// PatchNotifier.exe - the background notifier on the command line: the
// check a scheduled task runs at logon and at intervals. Works through the
// exports of the library loaded by full path only.
#include <cstdio>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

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
    "  0  updates are offered (listed)\n"
    "  1  the library answered with a failure (the code is shown with its name)\n"
    "  2  bad command line\n"
    "  3  the library cannot be loaded, or lacks the export the check needs\n"
    "  4  nothing to notify: no items, the index is unchanged, or the server said so\n"
    "  130  ended by Ctrl-C (on Windows: 0xC000013A)\n"
    "With --json the check, and a bad command line, writes one JSON object to standard\n"
    "output; docs/cli.md lists its fields.";

// The command line's choices; the defaults describe a run without switches. main lets only
// "release" and "debug" into mode, so Run needs to test for just one of them.
struct Options {
  bool json = false;
  bool force = false;
  bool skip_preindex = false;
  std::string library;
  std::string mode = "release";
};

int Run(const Options& o) {
  Output r("PatchNotifier", o.json);
  HostLibrary lib(o.library);
  if (!lib.loaded()) {
    r.Error("cannot load " + lib.path() + ": " + lib.error());
    return r.Done(kExitLibrary);
  }
  CheckBesideFiles(lib, r);
  const int32_t mode = o.mode == "debug" ? 0 : 1;
  auto need = [&](const char* name, auto* fn) {
    *fn = lib.Get<std::remove_pointer_t<decltype(fn)>>(name);
    if (*fn == nullptr) r.Error(std::string(name) + " is not exported by " + lib.path());
    return *fn != nullptr;
  };
  IsSupportedFn supported;
  NotifierQueryFn query;
  NoteFn note;
  if (!need("IsSupportedForPatchNotifier", &supported) ||
      !need("GetUpgradableItemsForPatchNotifier", &query) ||
      !need("WriteLogForPatchNotifier", &note))
    return r.Done(kExitLibrary);

  KFP_WCHAR model_buf[64] = {};
  const int answer = supported(model_buf, 64);
  const std::string model = Utf8(model_buf, 64);
  if (r.json()) {
    r.j().Bool("supported", answer == 1);
    r.j().Num("is_supported", answer);
    r.j().Str("model", model);
  }
  r.Line("model", model.empty() ? "(none)" : model);
  if (answer != 1) {
    r.Error("the library does not support this machine");
    note("PatchNotifier: machine not supported");
    return r.Done(kExitFailed);
  }

  // The pre-index says whether the index changed since the last check.
  int32_t force = o.force ? 1 : 0;
  if (!o.skip_preindex) {
    auto download = lib.Get<PreIdxFn>("DownloadPreIdxFile");
    auto parse = lib.Get<PreIdxFn>("ParsePreIdxFile");
    auto compare = lib.Get<PreIdxFn>("CompareRT");
    if (download == nullptr || parse == nullptr || compare == nullptr) {
      r.Error("the pre-index exports are missing from " + lib.path() +
              " (--skip-preindex checks without them)");
      return r.Done(kExitLibrary);
    }
    const uint32_t got = download(nullptr, mode);
    if (r.json()) {
      r.j().Bool("preindex_found", got == KFP_PREIDX_DOWNLOADED);
      r.Code("preindex_code", got, CodeName(got));
    }
    if (got == KFP_PREIDX_DOWNLOADED) {
      const uint32_t parsed = parse(nullptr, mode);
      if (r.json()) r.j().Bool("preindex_allows_query", parsed != 0);
      if (parsed == 0) {
        r.Line("pre-index", "refused or \"pre-index only\": no query this time");
        note("PatchNotifier: pre-index says no query");
        return r.Done(kExitNothing);
      }
      const uint32_t same = compare(nullptr, mode);
      if (r.json()) r.j().Bool("index_changed", same != 1);
      r.Line("pre-index", same == 1 ? "index unchanged since the last check" : "index changed");
      if (same == 1 && !o.force) {
        note("PatchNotifier: index unchanged");
        return r.Done(kExitNothing);
      }
      if (same != 1) force = 1;  // a new index is fetched even if fetched today
    } else {
      r.Line("pre-index", "none on the server (" + Hex(got) + "); querying anyway");
    }
  }

  // The two-call protocol of the notifier's own query.
  uint32_t size = 0;
  int32_t special = 0, special2 = 0;
  uint32_t rc = query(mode, nullptr, &size, &special, &special2, force);
  std::vector<SWITEM> items;
  if (rc == KFP_ERR_BUFFER_TOO_SMALL && size % sizeof(SWITEM) == 0 && size > 0) {
    items.resize(size / sizeof(SWITEM));
    uint32_t second = size;
    rc = query(mode, items.data(), &second, nullptr, nullptr, force);
    if (rc != KFP_OK) items.clear();
  }
  int32_t special_file = 0, special_file2 = 0;
  auto special_check = lib.Get<SpecialFn>("CheckIfSecialItemsExist");
  const int special_signal =
      special_check != nullptr ? special_check(&special_file, &special_file2) : 0;

  if (r.json()) {
    r.Code("code", rc, CodeName(rc));
    r.j().Bool("special_item", special != 0);
    r.j().Bool("important_reminder", special2 != 0);
    r.j().Num("special_signal", special_signal);
    r.j().BeginArray("items");
    for (const SWITEM& s : items) {
      r.j().BeginObject();
      r.j().Num("index", s.Index);
      r.j().Str("type_name", ItemTypeName(s.Type));
      r.j().Num("severity", s.Severity);
      r.j().Bool("important", s.Severity == 1);
      r.j().Str("name", Utf8(s.Name, 256));
      r.j().Str("version", Utf8(s.Version, 64));
      r.j().Bool("severity_reminder", s.SpecialItem2 != 0);
      r.j().EndObject();
    }
    r.j().EndArray();
  }
  r.Line("query", CodeText(rc));
  r.Line("special flags", "item " + std::to_string(special) + ", item2 " +
                              std::to_string(special2) + ", kfpspecial signal " +
                              std::to_string(special_signal));
  if (rc != KFP_OK || items.empty()) {
    const bool nothing = rc == KFP_NO_ITEMS || rc == HTTPDOWNLOAD_ERROR_STATUS || rc == KFP_OK;
    note(("PatchNotifier: no updates (" + Hex(rc) + ")").c_str());
    if (!nothing) r.Error(QueryFailure(rc, DeploymentAddress(lib, "HttpsBase")));
    r.Line("offered", nothing ? "nothing to notify" : "the check failed");
    return r.Done(nothing ? kExitNothing : kExitFailed);
  }
  size_t important = 0;
  for (const SWITEM& s : items) important += s.Severity == 1 ? 1 : 0;
  r.Line("offered", std::to_string(items.size()) + " update(s), " + std::to_string(important) +
                        " important" + (special2 ? "; an important reminder is due" : ""));
  if (!r.json()) {
    for (const SWITEM& s : items) {
      printf("  %-11s %-40s %-12s%s\n", ItemTypeName(s.Type), Utf8(s.Name, 256).c_str(),
             Utf8(s.Version, 64).c_str(), s.Severity == 1 ? "  important" : "");
    }
  }
  note(("PatchNotifier: " + std::to_string(items.size()) + " update(s) offered, " +
        std::to_string(important) + " important")
           .c_str());
  return r.Done(kExitOk);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "PatchNotifier.exe - the background notifier of KELO Fleet Patch: checks whether "
      "updates are offered, as the scheduled task \"Patch Notifier\" runs it.\n"
      "Loads kfpcore by full path and works through its exports.",
      "PatchNotifier.exe"};
  app.footer(kExitCodes);
  app.set_version_flag("--version", std::string("PatchNotifier.exe ") + KFP_HOST_VERSION);
  Options o;
  app.add_flag("--json", o.json, "write one JSON object to standard output");
  app.add_flag("--force", o.force, "query even when the index is unchanged or fetched today");
  app.add_flag("--skip-preindex", o.skip_preindex, "query without asking the pre-index first");
  app.add_option("--library", o.library, "full path of the library (default: beside the program)");
  app.add_option("--mode", o.mode, "server tree: release or debug")
      ->check(CLI::IsMember({"release", "debug"}));
  if (int exit = kfpcli::ParseCommands(app, argc, argv); exit >= 0) return exit;
  const int rc = Run(o);
  WaitForBackgroundThreads();
  return rc;
}
