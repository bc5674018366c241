// Cryptography over OpenSSL's EVP interface. No key store is involved.
#include "platform/crypto.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <climits>
#include <cstring>

#include "platform/platform.h"

namespace kfp {
namespace posix {
namespace {

// OpenSSL 3 looks an implicit algorithm up in its provider tables on every
// initialisation; fetched once, the lookups are gone. Kept for the process.
const EVP_CIPHER* Aes256Cbc() {
  static const EVP_CIPHER* cipher = [] {
    const EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
    return c != nullptr ? c : EVP_aes_256_cbc();
  }();
  return cipher;
}

const EVP_MD* Sha256Md() {
  static const EVP_MD* md = [] {
    const EVP_MD* m = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return m != nullptr ? m : EVP_sha256();
  }();
  return md;
}

// Takes the oldest queued OpenSSL error and then empties the queue, so leftovers can't be blamed
// on a later call. An empty queue gives 1, because a failure must not carry the code 0.
uint32_t LastSslError() {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  return e != 0 ? static_cast<uint32_t>(e) : 1u;
}

// Padding is done here rather than by EVP so that every piece is processed
// in place, block for block, as the Windows provider does it.
class EvpAes : public AesCbc {
 public:
  // Takes ownership of ctx, which must already hold the key, IV and direction; encrypt only tells
  // Final whether to add or strip padding.
  EvpAes(EVP_CIPHER_CTX* ctx, bool encrypt) : ctx_(ctx), encrypt_(encrypt) {}
  ~EvpAes() override { EVP_CIPHER_CTX_free(ctx_); }

  // Accepts whole blocks only. The CBC chain lives in ctx_, so successive calls continue one
  // stream and must come in data order.
  CryptoResult Update(uint8_t* data, size_t size) override {
    if (size % kAesBlockBytes != 0) return CryptoResult::Fail(CryptoStep::kCipher, 1);
    return Run(data, size);
  }

  // Ends the stream with PKCS#7 padding, in place. *out stays 0 unless the whole step succeeds,
  // though data may already have been overwritten by then.
  CryptoResult Final(uint8_t* data, size_t size, size_t capacity, size_t* out) override {
    *out = 0;
    if (encrypt_) {
      // Padding is added even to a full last block: with 16-byte blocks, 20 bytes become 32 (pad
      // 12) and 32 become 48 (pad 16). The buffer therefore needs room beyond size.
      size_t padded = (size / kAesBlockBytes + 1) * kAesBlockBytes;
      if (capacity < padded) return CryptoResult::Fail(CryptoStep::kCipher, 1);
      uint8_t pad = static_cast<uint8_t>(padded - size);
      memset(data + size, pad, pad);
      CryptoResult r = Run(data, padded);
      if (r.ok()) *out = padded;
      return r;
    }
    // Padded ciphertext holds at least one block, so empty input is an error here, and data[size -
    // 1] below stays in range.
    if (size == 0 || size % kAesBlockBytes != 0) return CryptoResult::Fail(CryptoStep::kCipher, 1);
    CryptoResult r = Run(data, size);
    if (!r.ok()) return r;
    uint8_t pad = data[size - 1];
    // The pad length must lie between 1 and one block, which also keeps size - pad from wrapping.
    // A last byte of 12 in 32 bytes leaves 20.
    if (pad == 0 || pad > kAesBlockBytes) return CryptoResult::Fail(CryptoStep::kCipher, 1);
    for (size_t i = size - pad; i < size; ++i) {
      if (data[i] != pad) return CryptoResult::Fail(CryptoStep::kCipher, 1);
    }
    *out = size - pad;
    return CryptoResult::Ok();
  }

 private:
  CryptoResult Run(uint8_t* data, size_t size) {
    while (size > 0) {
      // EVP counts in int; stay well below its limit, on a block boundary.
      size_t piece = size > (1u << 30) ? (1u << 30) : size;
      int done = 0;
      // Input and output are the same buffer. With EVP's padding off, whole blocks go in and
      // equally many bytes come out, so a different count is a failure.
      if (EVP_CipherUpdate(ctx_, data, &done, data, static_cast<int>(piece)) != 1 ||
          static_cast<size_t>(done) != piece) {
        return CryptoResult::Fail(CryptoStep::kCipher, LastSslError());
      }
      data += piece;
      size -= piece;
    }
    return CryptoResult::Ok();
  }

  EVP_CIPHER_CTX* ctx_;
  bool encrypt_;
};

class EvpSha256 : public Sha256 {
 public:
  explicit EvpSha256(EVP_MD_CTX* ctx) : ctx_(ctx) {}
  ~EvpSha256() override { EVP_MD_CTX_free(ctx_); }

  CryptoResult Update(const uint8_t* data, size_t size) override {
    if (size > 0 && EVP_DigestUpdate(ctx_, data, size) != 1)
      return CryptoResult::Fail(CryptoStep::kHashData, LastSslError());
    return CryptoResult::Ok();
  }

  // Ends the hash; the context takes no more data afterwards. The digest goes through a local
  // buffer because EVP is not told the caller's capacity. *size is set before that check, so a
  // 16-byte buffer fails but still reports 32.
  CryptoResult Finish(uint8_t* digest, size_t capacity, size_t* size) override {
    uint8_t md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_DigestFinal_ex(ctx_, md, &n) != 1)
      return CryptoResult::Fail(CryptoStep::kHashFinish, LastSslError());
    *size = n;
    if (n > capacity) return CryptoResult::Fail(CryptoStep::kHashFinish, 1);
    memcpy(digest, md, n);
    return CryptoResult::Ok();
  }

 private:
  EVP_MD_CTX* ctx_;
};

class OpenSslCrypto : public Crypto {
 public:
  CryptoResult OpenAes(bool encrypt, const uint8_t* key, const uint8_t* iv,
                       std::unique_ptr<AesCbc>* cipher) override {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr) return CryptoResult::Fail(CryptoStep::kAcquireContext, LastSslError());
    if (EVP_CipherInit_ex(ctx, Aes256Cbc(), nullptr, key, iv, encrypt ? 1 : 0) != 1) {
      EVP_CIPHER_CTX_free(ctx);
      return CryptoResult::Fail(CryptoStep::kImportKey, LastSslError());
    }
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    cipher->reset(new EvpAes(ctx, encrypt));
    return CryptoResult::Ok();
  }

  CryptoResult OpenSha256(std::unique_ptr<Sha256>* hash) override {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (ctx == nullptr) return CryptoResult::Fail(CryptoStep::kHashMemory, LastSslError());
    if (EVP_DigestInit_ex(ctx, Sha256Md(), nullptr) != 1) {
      EVP_MD_CTX_free(ctx);
      return CryptoResult::Fail(CryptoStep::kHashCreate, LastSslError());
    }
    hash->reset(new EvpSha256(ctx));
    return CryptoResult::Ok();
  }

  CryptoResult VerifyPss(const uint8_t* spki, size_t spki_size, const uint8_t* digest,
                         size_t digest_size, const uint8_t* signature, size_t signature_size,
                         uint32_t salt_bytes) override {
    if (spki_size > LONG_MAX || salt_bytes > INT_MAX)
      return CryptoResult::Fail(CryptoStep::kParseKey, 1);
    const unsigned char* p = spki;
    EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, static_cast<long>(spki_size));
    if (key == nullptr || p != spki + spki_size) {
      EVP_PKEY_free(key);
      return CryptoResult::Fail(CryptoStep::kParseKey, LastSslError());
    }
    if (EVP_PKEY_base_id(key) != EVP_PKEY_RSA) {
      EVP_PKEY_free(key);
      return CryptoResult::Fail(CryptoStep::kImportKeyInfo, 1);
    }
    CryptoResult result = CryptoResult::Ok();
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    if (ctx == nullptr || EVP_PKEY_verify_init(ctx) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING) != 1 ||
        EVP_PKEY_CTX_set_signature_md(ctx, Sha256Md()) != 1 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, Sha256Md()) != 1 ||
        EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, static_cast<int>(salt_bytes)) != 1) {
      result = CryptoResult::Fail(CryptoStep::kImportKeyPair, LastSslError());
    } else if (EVP_PKEY_verify(ctx, signature, signature_size, digest, digest_size) != 1) {
      result = CryptoResult::Fail(CryptoStep::kVerify, LastSslError());
    }
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    return result;
  }
};

}  // namespace

}  // namespace posix

Crypto* DefaultCrypto() {
  static posix::OpenSslCrypto service;
  return &service;
}
}  // namespace kfp
