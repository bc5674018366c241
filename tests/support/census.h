// The seam census (KFP_SEAM_CENSUS=<file>): per test, whether it reached a
// service of the real backend, of the static core or of the test build of the
// library, or called the shipped library; and which services it replaced.
// Off unless the variable is set; then counting wrappers sit over the real
// services, scoped installs report what they replace, and observers
// (kfptest::Observer) and fault wrappers report the answers they give.
#ifndef KFP_TESTS_SUPPORT_CENSUS_H_
#define KFP_TESTS_SUPPORT_CENSUS_H_

#include <string>

#include "platform/platform.h"

namespace kfptest {

struct PlatformSlot;

// From main(), before the tests run.
void CensusStart();
bool CensusOn();
// Counting wrappers over the services in force of `slot`.
void CensusAttach(const PlatformSlot& slot);
// A scoped install of `record` into `slot` is about to happen: services of
// the backend's own get their counters, the others are noted as replaced.
void CensusInstalling(const PlatformSlot& slot, kfp::Platform* record);
// Another seam or a module global was given an answer by the test.
void CensusNoteInjection(const char* what);
// An export of the shipped library was called.
void CensusNoteShipped();

}  // namespace kfptest

#endif  // KFP_TESTS_SUPPORT_CENSUS_H_
