// Authenticode: the embedded signature of a program file or installer
// package, checked against the machine's trusted roots.
//
// One production instance per backend (DefaultTrust), installed as
// Platform::trust. Statuses are the HRESULTs WinVerifyTrust returns.
// win32: WinVerifyTrust with WINTRUST_ACTION_GENERIC_VERIFY_V2, no user
// interface, no revocation checks, a file subject by path; Close is the
// second call with WTD_STATEACTION_CLOSE.
// posix: the PE or .msi signature is verified by osslsigncode against the
// machine image's trusted roots (system\authenticode-ca.pem); signer and
// chain certificates listed in system\authenticode-disallowed.pem are
// explicitly distrusted. The answers are the statuses Windows gives for the
// same outcome.
#ifndef KFP_PLATFORM_TRUST_H_
#define KFP_PLATFORM_TRUST_H_

#include <cstdint>
#include <memory>
#include <utility>

#include "platform/platform.h"

namespace kfp {

// WinVerifyTrust statuses the core tells apart.
enum : uint32_t {
  kTrustOk = 0,
  kTrustProviderUnknown = 0x800B0001,     // TRUST_E_PROVIDER_UNKNOWN
  kTrustSubjectFormUnknown = 0x800B0003,  // TRUST_E_SUBJECT_FORM_UNKNOWN
  kTrustSubjectNotTrusted = 0x800B0004,   // TRUST_E_SUBJECT_NOT_TRUSTED
  kTrustNoSignature = 0x800B0100,         // TRUST_E_NOSIGNATURE
  kTrustUntrustedRoot = 0x800B0109,       // CERT_E_UNTRUSTEDROOT
  kTrustExplicitDistrust = 0x800B0111,    // TRUST_E_EXPLICIT_DISTRUST
  kTrustNoSignerCert = 0x80096002,        // TRUST_E_NO_SIGNER_CERT
  kTrustBadDigest = 0x80096010,           // TRUST_E_BAD_DIGEST
  kTrustSecuritySettings = 0x80092026,    // CRYPT_E_SECURITY_SETTINGS
};

// One verification. Callers close it; destroying an unclosed one closes it.
class TrustCheck {
 public:
  virtual ~TrustCheck() = default;
  // The status of the verifying call.
  virtual uint32_t status() const = 0;
  // GetLastError() right after the verifying call.
  virtual uint32_t last_error() const = 0;
  // Releases the verification state (the closing call); its status.
  virtual uint32_t Close() = 0;
};

class Trust {
 public:
  virtual ~Trust() = default;
  // Verifies the embedded signature of the file at `path` (a Windows path).
  // Never null on return.
  virtual std::unique_ptr<TrustCheck> Verify(const u16string& path) = 0;
};

// Forwards every call to its target; owns the check it wraps.
class TrustCheckWrapper : public TrustCheck {
 public:
  explicit TrustCheckWrapper(std::unique_ptr<TrustCheck> target) : target_(std::move(target)) {}
  TrustCheck* target() const { return target_.get(); }
  uint32_t status() const override { return target_->status(); }
  uint32_t last_error() const override { return target_->last_error(); }
  uint32_t Close() override { return target_->Close(); }

 private:
  std::unique_ptr<TrustCheck> target_;
};

// Forwards every call to `target` (not owned); a test overrides one method.
class TrustWrapper : public Trust {
 public:
  explicit TrustWrapper(Trust* target) : target_(target) {}
  Trust* target() const { return target_; }
  std::unique_ptr<TrustCheck> Verify(const u16string& path) override {
    return target_->Verify(path);
  }

 private:
  Trust* target_;
};

// A finished answer (for backends and tests that have no state to close).
class FixedTrustCheck : public TrustCheck {
 public:
  FixedTrustCheck(uint32_t status, uint32_t last_error)
      : status_(status), last_error_(last_error) {}
  uint32_t status() const override { return status_; }
  uint32_t last_error() const override { return last_error_; }
  uint32_t Close() override { return 0; }

 private:
  uint32_t status_;
  uint32_t last_error_;
};

// The backend's production instance; lives for the whole process.
Trust* DefaultTrust();

}  // namespace kfp

#endif  // KFP_PLATFORM_TRUST_H_
