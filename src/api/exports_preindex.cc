// Exports of the pre-index: fetch, parse and the release-tag comparison.
// They apply what the pre-index stage decides to the module: the model name
// in force (the board's, when its pre-index was found) and the flags.
#include <mutex>

#include "kfpcore.h"

#include "api/exports.h"
#include "state/identity_state.h"
#include "state/module.h"
#include "api/preindex_state.h"
#include "api/query_state.h"
#include "base/text.h"
#include "catalogue/catalogue_state.h"
#include "diag/feedback.h"
#include "diag/trace.h"
#include "index/preindex.h"
#include "index/retrieval.h"

namespace kfp {

volatile int g_bPreIdxDownloaded = 0;
PreIndexValues g_PreIndex;

namespace {

uint32_t DownloadPreIndex(int32_t blMode) {
  const MACHINE_IDENTITY& id = g_MachineIdentity;
  if (g_bUseType1) {
    Dbg_Print("[3.5.3] use Type1\n");
    return FetchPreIndex(id.Type1Model, blMode, id.EnclosureKind);
  }
  uint32_t state = FetchPreIndex(id.Type2Model, blMode, id.EnclosureKind);
  if (state == HTTPDOWNLOAD_COMPLETED) {
    Dbg_Print("[3.5.3] Succeeded to download Pre-Idx file from Type2");
    Dbg_Print("[3.5.3] Copy model name from type 2 to type1\n");
    ApplyBoardModel();
    g_bPreIdxDownloaded = 1;
    return 6;
  }
  state = FetchPreIndex(id.Type1Model, blMode, id.EnclosureKind);
  if (state == HTTPDOWNLOAD_COMPLETED) {
    Dbg_Print("[3.5.3] Succeeded to download Pre-Idx file from Type1");
    Dbg_LogTrack("Succeeded to download Pre-Idx file  from Type1\n");
    Fb_UseType1Model();
    g_bPreIdxDownloaded = 1;
    return 6;
  }
  Dbg_Print("[3.5.3] Failed to download Pre-Idx file, error code: %08X", state);
  Dbg_LogTrack("Failed to download Pre-Idx file\n");
  return KFP_OK;
}

}  // namespace

void CheckPreIndexTypePreference() {
  if (PreferType1Model(g_MachineIdentity)) Fb_UseType1Model();
}

}  // namespace kfp

extern "C" {

KFPEXPORT uint32_t KFPAPI DownloadPreIdxFile(const KFP_WCHAR* ignored, int32_t blMode){
    KFP_GUARDED(KFP_OK,
                {
                  std::lock_guard<std::recursive_mutex> state(kfp::StateLock());
                  kfp::IndexFilesLock files;  // the pre-index files have fixed names
                  return kfp::DownloadPreIndex(blMode);
                })}

KFPEXPORT uint32_t KFPAPI ParsePreIdxFile(const KFP_WCHAR* ignored, int32_t blMode){
    KFP_GUARDED(0u,
                {
                  std::lock_guard<std::recursive_mutex> state(kfp::StateLock());
                  kfp::IndexFilesLock files;
                  kfp::PreIndexValues values;
                  uint32_t result =
                      kfp::ParsePreIndex(kfp::g_MachineIdentity.Type1Model, blMode, &values);
                  kfp::g_PreIndex = values;
                  return result;
                })}

KFPEXPORT uint32_t KFPAPI CompareRT(const KFP_WCHAR* ignored, int32_t blMode) {
  KFP_GUARDED(0u, {
    std::lock_guard<std::recursive_mutex> state(kfp::StateLock());
    kfp::IndexFilesLock files;
    // A kept index without a release tag must not compare with an older one.
    kfp::ClearIndexRT();
    return kfp::CompareReleaseTag(blMode, kfp::g_PreIndex, kfp::g_MachineIdentity);
  })
}

}  // extern "C"
