// The pre-index: a small signed, enciphered INI document per model that
// carries the index's release tag (RT), a directive for the notifier's task
// (CS) and a check frequency in days (FQ).
//
// These functions change files, list.ini and the scheduled task; the
// module state (which model name is in force, what was parsed) is applied
// by the exports from what they return.
#ifndef KFP_INDEX_PREINDEX_H_
#define KFP_INDEX_PREINDEX_H_

#include <cstdint>
#include <string>

#include "kfpcore.h"

namespace kfp {

struct PreIndexValues {
  char16_t rt[128] = u"0000-00-00";
  int32_t cs = 0;
  int32_t fq = 0;
};

// Fetches the pre-index of `model` (tree by blMode, folder by product line)
// into the data folder as M + "_pre.dat". The download's final state (6:
// complete), or 0 when no session could be made.
uint32_t FetchPreIndex(const char16_t* model, int32_t blMode, uint32_t product_line);

// Deciphers, unpacks and verifies M + "_pre.dat" of `model`, reads its
// values into *values (their defaults when the document gives none) and
// carries out the directive. 1, or 0 on a parse error (the files removed)
// and for directive 2.
uint32_t ParsePreIndex(const char16_t* model, int32_t blMode, PreIndexValues* values);

// 1 when the kept index (model.cdat) has exactly the release tag `pre_rt`,
// 0 when it differs or there is no kept index.
uint32_t CompareReleaseTag(int32_t blMode, const PreIndexValues& pre,
                           const MACHINE_IDENTITY& identity);

// The type preference check: true when a *_pre.7z left by an older
// installation names the system's model while the board's model differs,
// so that only the system's model name is to be used.
bool PreferType1Model(const MACHINE_IDENTITY& identity);

}  // namespace kfp

#endif  // KFP_INDEX_PREINDEX_H_
