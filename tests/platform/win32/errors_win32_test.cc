// The win32 backend's one HRESULT translation, with the HRESULT kept beside.
#include "platform/win32/win32.h"

#include <gtest/gtest.h>

namespace {

using namespace kfp;

// Runs a table of HRESULTs through FromHresult and checks the system code and the native value it
// returns. A failure of the Win32 facility yields its low 16 bits, so 0x80070005 gives 5; other
// failures share one general code.
TEST(HresultTable, Win32FacilityGivesItsCodeOthersAGeneralFailure) {
  struct Case {
    HRESULT hr;
    uint32_t code;
  } cases[] = {
      {S_OK, kErrSuccess},
      {S_FALSE, kErrSuccess},
      {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), kErrFileNotFound},
      {E_ACCESSDENIED, kErrAccessDenied},  // 0x80070005
      {HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS), kErrAlreadyExists},
      {E_OUTOFMEMORY, ERROR_OUTOFMEMORY},  // 0x8007000E
      {E_FAIL, kErrGenFailure},
      {RPC_E_CHANGED_MODE, kErrGenFailure},
      {static_cast<HRESULT>(0x80041010), kErrGenFailure},  // WBEM_E_INVALID_CLASS
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(c.hr));
    SysError e = win32::FromHresult(c.hr);
    EXPECT_EQ(e.code, c.code);
    // Going through uint32_t keeps the native value positive: 0x80070005 is 2147942405, not a
    // negative number.
    EXPECT_EQ(e.native, SUCCEEDED(c.hr) ? 0 : static_cast<int64_t>(static_cast<uint32_t>(c.hr)));
  }
}

}  // namespace
