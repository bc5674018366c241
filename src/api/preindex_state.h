// Module state of the pre-index: what the last parse read, and whether a
// pre-index arrived in this process. Written by the pre-index exports only.
#ifndef KFP_API_PREINDEX_STATE_H_
#define KFP_API_PREINDEX_STATE_H_

#include "index/preindex.h"

namespace kfp {

// Set when a pre-index arrived; never cleared.
extern volatile int g_bPreIdxDownloaded;
// The release tag, directive code and frequency of the last parse.
extern PreIndexValues g_PreIndex;

// The type preference check: a *_pre.7z of an older installation that names
// the system model makes this process fetch under that name only.
void CheckPreIndexTypePreference();

}  // namespace kfp

#endif  // KFP_API_PREINDEX_STATE_H_
