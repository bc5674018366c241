// The part of the Linux Authenticode check that reads the signature itself,
// open to tests and the fuzz target.
#ifndef KFP_PLATFORM_POSIX_TRUST_POSIX_H_
#define KFP_PLATFORM_POSIX_TRUST_POSIX_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace kfp {
namespace posix {

// The status for a file whose embedded signature is the DER PKCS #7 `der`:
// no signature when it is not a signed-data structure; no signer
// certificate when the signer's certificate is not in it;
// explicit distrust when a signer or carried certificate is in
// `disallowed_pem`; not trusted when a signer does not chain to a root of
// `trusted_pem`; a bad digest when it does but the verifier refused the file
// (`verifier_accepted` false); 0 otherwise.
uint32_t JudgeSignatureBlob(const uint8_t* der, size_t size, const std::string& trusted_pem,
                            const std::string& disallowed_pem, bool verifier_accepted);

}  // namespace posix
}  // namespace kfp

#endif  // KFP_PLATFORM_POSIX_TRUST_POSIX_H_
