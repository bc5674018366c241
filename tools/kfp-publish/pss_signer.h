// RSASSA-PSS signatures (SHA-256, MGF1 with SHA-256) as the library checks
// them, in portable C++ with no crypto library: the publishing tool signs
// with it, and the tests of both builds sign their packages with it too
// (the Windows test program cannot link OpenSSL).
//
// The private operation runs in constant time over the key (fixed-window
// exponentiation with masked table reads, CRT), and every signature is
// checked against the public half before it is handed out.
#ifndef KFP_TOOLS_KFP_PUBLISH_PSS_SIGNER_H_
#define KFP_TOOLS_KFP_PUBLISH_PSS_SIGNER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kfppub {

class PssSigner {
 public:
  PssSigner();
  ~PssSigner();
  PssSigner(const PssSigner&) = delete;
  PssSigner& operator=(const PssSigner&) = delete;

  // An unencrypted PKCS #8 RSA private key in PEM ("BEGIN PRIVATE KEY"),
  // modulus a whole number of bytes (1024 to 4096 bits). False, with the
  // reason in *why, when it is none.
  bool Load(const std::string& pem, std::string* why);
  // The signature's length: the modulus's bytes; 0 before a Load.
  size_t size() const;
  // Signs a SHA-256 `digest` (32 bytes) with `salt` into size() bytes at
  // `signature`.
  bool Sign(const uint8_t* digest, const uint8_t* salt, size_t salt_size, uint8_t* signature) const;

 private:
  struct Key;
  std::unique_ptr<Key> key_;
};

// SHA-256 of `size` bytes into `out` (32 bytes).
void PssSha256(const uint8_t* data, size_t size, uint8_t* out);

}  // namespace kfppub

#endif  // KFP_TOOLS_KFP_PUBLISH_PSS_SIGNER_H_
