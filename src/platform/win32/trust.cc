// Authenticode through WinVerifyTrust (wintrust.dll).
#include "platform/trust.h"

#include "platform/win32/win32.h"

#include <softpub.h>
#include <wintrust.h>

namespace kfp {
namespace win32 {
namespace {

// Runs a signature check on a file while the object is constructed, then keeps the result and the
// provider's state until Close. The structures point at each other and at path_, so the object
// must stay at one address; Verify creates it on the heap. Callers read status and last_error at
// any time, as Close changes neither.
class Win32TrustCheck : public TrustCheck {
 public:
  explicit Win32TrustCheck(const u16string& path) : path_(path) {
    file_.cbStruct = sizeof(file_);
    file_.pcwszFilePath = W(path_);
    file_.hFile = nullptr;
    file_.pgKnownSubject = nullptr;
    data_.cbStruct = sizeof(data_);
    data_.pPolicyCallbackData = nullptr;
    data_.pSIPClientData = nullptr;
    data_.dwUIChoice = WTD_UI_NONE;
    data_.fdwRevocationChecks = WTD_REVOKE_NONE;
    data_.dwUnionChoice = WTD_CHOICE_FILE;
    data_.pFile = &file_;
    data_.dwStateAction = WTD_STATEACTION_VERIFY;
    data_.hWVTStateData = nullptr;
    data_.pwszURLReference = nullptr;
    data_.dwProvFlags = 0;
    data_.dwUIContext = 0;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    action_ = action;
    status_ = static_cast<uint32_t>(WinVerifyTrust(nullptr, &action_, &data_));
    // Read at once, before another call can overwrite the thread's last error.
    last_error_ = GetLastError();
  }
  ~Win32TrustCheck() override { Close(); }

  uint32_t status() const override { return status_; }
  uint32_t last_error() const override { return last_error_; }

  uint32_t Close() override {
    // The flag makes a second call, such as the destructor's after an explicit Close, return 0
    // without releasing twice.
    if (closed_) return 0;
    closed_ = true;
    // The same action and data must be passed again, as data_ holds the state handle from the
    // first call.
    data_.dwStateAction = WTD_STATEACTION_CLOSE;
    return static_cast<uint32_t>(WinVerifyTrust(nullptr, &action_, &data_));
  }

 private:
  u16string path_;
  WINTRUST_FILE_INFO file_ = {};
  WINTRUST_DATA data_ = {};
  GUID action_ = {};
  uint32_t status_ = 0;
  uint32_t last_error_ = 0;
  bool closed_ = false;
};

class Win32Trust : public Trust {
 public:
  std::unique_ptr<TrustCheck> Verify(const u16string& path) override {
    return std::unique_ptr<TrustCheck>(new Win32TrustCheck(path));
  }
};

}  // namespace
}  // namespace win32

Trust* DefaultTrust() {
  static win32::Win32Trust* trust = new win32::Win32Trust;
  return trust;
}

}  // namespace kfp
