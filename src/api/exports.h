// Shared frame of the exported functions: no exception leaves an export.
#ifndef KFP_API_EXPORTS_H_
#define KFP_API_EXPORTS_H_

#include "state/module.h"

namespace kfp {
inline void EnterExport() {
  auto fn = g_pfnExportEntry;
  if (fn != nullptr) fn();
}
}  // namespace kfp

// Runs `body`; any exception becomes `fail` (the export's general failure).
#define KFP_GUARDED(fail, body) \
  try {                         \
    ::kfp::EnterExport();       \
    body                        \
  } catch (...) {               \
    return fail;                \
  }

#define KFP_GUARDED_VOID(body) \
  try {                        \
    ::kfp::EnterExport();      \
    body                       \
  } catch (...) {}

#endif
