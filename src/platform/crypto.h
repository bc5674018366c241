// Cryptography service of the platform seam: AES-256-CBC with PKCS #7
// padding, SHA-256 and RSASSA-PSS verification.
//
// Results name the step that failed (CryptoStep) and carry the backend's
// status (an NTSTATUS, HRESULT or GetLastError() code on win32, the OpenSSL
// error code on posix), so that the core can trace the step as the Windows
// code paths name it. No backend keeps key material beyond the object that
// holds it, and nothing is written to a persistent key store except the
// default key container that CryptoAPI needs on Windows.
#ifndef KFP_PLATFORM_CRYPTO_H_
#define KFP_PLATFORM_CRYPTO_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace kfp {

enum class CryptoStep {
  kNone,
  // Provider contexts (win32: CryptAcquireContext and its key-set fallbacks).
  kAcquireContext,
  kAcquireNewKeyset,
  kAcquireMachineKeyset,
  // AES.
  kImportKey,
  kSetIv,
  kCipher,  // a wrong key, bad padding or a length that is not whole blocks
  // SHA-256.
  kHashOpen,
  kHashProperty,
  kHashMemory,
  kHashCreate,
  kHashData,
  kHashFinish,
  // RSA public keys and verification.
  kParseKey,
  kImportKeyInfo,
  kExportKey,
  kOpenAlgorithm,
  kImportKeyPair,
  kVerify,
};

struct CryptoResult {
  CryptoStep step = CryptoStep::kNone;  // kNone: success
  uint32_t status = 0;                  // the backend's code for that step
  bool ok() const { return step == CryptoStep::kNone; }
  static CryptoResult Ok() { return {}; }
  static CryptoResult Fail(CryptoStep s, uint32_t st) { return {s, st}; }
};

constexpr size_t kAesKeyBytes = 32;
constexpr size_t kAesBlockBytes = 16;

// AES-256-CBC over a buffer, in place, in pieces: zero or more Update calls
// with whole blocks, then one Final call with the rest. One owner; not
// thread-safe.
class AesCbc {
 public:
  virtual ~AesCbc() = default;
  // `size` must be a multiple of 16; the blocks are replaced by their
  // enciphered or deciphered form and the chain carries on.
  virtual CryptoResult Update(uint8_t* data, size_t size) = 0;
  // The last piece. Encipher: pads `size` bytes to whole blocks; `capacity`
  // must be at least (size / 16 + 1) * 16. Decipher: `size` must be a
  // positive multiple of 16; the padding is checked and removed. *out is
  // the length of the result at `data`. A failure leaves `data` undefined.
  virtual CryptoResult Final(uint8_t* data, size_t size, size_t capacity, size_t* out) = 0;
};

class Sha256 {
 public:
  virtual ~Sha256() = default;
  virtual CryptoResult Update(const uint8_t* data, size_t size) = 0;
  // Writes the digest (its length in *size, at most `capacity`).
  virtual CryptoResult Finish(uint8_t* digest, size_t capacity, size_t* size) = 0;
};

class Crypto {
 public:
  virtual ~Crypto() = default;
  // A cipher keyed with 32 key bytes and a 16-byte vector.
  virtual CryptoResult OpenAes(bool encrypt, const uint8_t* key, const uint8_t* iv,
                               std::unique_ptr<AesCbc>* cipher) = 0;
  virtual CryptoResult OpenSha256(std::unique_ptr<Sha256>* hash) = 0;
  // Verifies an RSASSA-PSS signature (SHA-256, MGF1 with SHA-256, salt
  // `salt_bytes`) over `digest` with the RSA key of a DER-encoded X.509
  // SubjectPublicKeyInfo. A signature that does not verify fails at kVerify.
  virtual CryptoResult VerifyPss(const uint8_t* spki, size_t spki_size, const uint8_t* digest,
                                 size_t digest_size, const uint8_t* signature,
                                 size_t signature_size, uint32_t salt_bytes) = 0;
};

// Forwards every call to its target; owns the cipher it wraps.
class AesCbcWrapper : public AesCbc {
 public:
  explicit AesCbcWrapper(std::unique_ptr<AesCbc> target) : target_(std::move(target)) {}
  AesCbc* target() const { return target_.get(); }
  CryptoResult Update(uint8_t* data, size_t size) override { return target_->Update(data, size); }
  CryptoResult Final(uint8_t* data, size_t size, size_t capacity, size_t* out) override {
    return target_->Final(data, size, capacity, out);
  }

 private:
  std::unique_ptr<AesCbc> target_;
};

// Forwards every call to its target; owns the hash it wraps.
class Sha256Wrapper : public Sha256 {
 public:
  explicit Sha256Wrapper(std::unique_ptr<Sha256> target) : target_(std::move(target)) {}
  Sha256* target() const { return target_.get(); }
  CryptoResult Update(const uint8_t* data, size_t size) override {
    return target_->Update(data, size);
  }
  CryptoResult Finish(uint8_t* digest, size_t capacity, size_t* size) override {
    return target_->Finish(digest, capacity, size);
  }

 private:
  std::unique_ptr<Sha256> target_;
};

// Forwards every call to its target; a test overrides one method.
class CryptoWrapper : public Crypto {
 public:
  explicit CryptoWrapper(Crypto* target) : target_(target) {}
  Crypto* target() const { return target_; }

  CryptoResult OpenAes(bool encrypt, const uint8_t* key, const uint8_t* iv,
                       std::unique_ptr<AesCbc>* cipher) override {
    return target_->OpenAes(encrypt, key, iv, cipher);
  }
  CryptoResult OpenSha256(std::unique_ptr<Sha256>* hash) override {
    return target_->OpenSha256(hash);
  }
  CryptoResult VerifyPss(const uint8_t* spki, size_t spki_size, const uint8_t* digest,
                         size_t digest_size, const uint8_t* signature, size_t signature_size,
                         uint32_t salt_bytes) override {
    return target_->VerifyPss(spki, spki_size, digest, digest_size, signature, signature_size,
                              salt_bytes);
  }

 private:
  Crypto* target_;
};

// The backend's production instance; lives for the whole process.
Crypto* DefaultCrypto();

}  // namespace kfp

#endif  // KFP_PLATFORM_CRYPTO_H_
