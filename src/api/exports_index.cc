// Exports of index acquisition.
#include "kfpcore.h"

#include "api/exports.h"
#include "index/unzip.h"

extern "C" {

KFPEXPORT uint32_t KFPAPI UnZipFolder(const KFP_WCHAR* zip, const KFP_WCHAR* destination) {
  KFP_GUARDED(0u, return kfp::UnZipFolder(zip, destination);)
}

}  // extern "C"
