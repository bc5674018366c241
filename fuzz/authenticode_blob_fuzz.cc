// Fuzzes the in-process half of the Linux Authenticode verifier: the input
// is the embedded signature (DER PKCS #7 signed data) as the verifier
// extracts it from a file, judged against the roots and disallowed list of
// the working folder (ca.pem, disallowed.pem) when present.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/posix/trust_posix.h"
#include "platform/trust.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (bool accepted : {false, true}) {
    uint32_t s = kfp::posix::JudgeSignatureBlob(data, size, "ca.pem", "disallowed.pem", accepted);
    if (s != kfp::kTrustOk && s != kfp::kTrustNoSignature && s != kfp::kTrustSubjectNotTrusted &&
        s != kfp::kTrustExplicitDistrust && s != kfp::kTrustBadDigest &&
        s != kfp::kTrustNoSignerCert)
      __builtin_trap();
    // A refused file never comes out verified.
    if (!accepted && s == kfp::kTrustOk) __builtin_trap();
  }
  return 0;
}
