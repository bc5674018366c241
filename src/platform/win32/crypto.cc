// Cryptography over CryptoAPI (AES, public-key decoding) and CNG (SHA-256,
// RSA-PSS).
#include "platform/crypto.h"

#include "platform/win32/win32.h"

#include <bcrypt.h>
#include <wincrypt.h>

#include <cstring>
#include <vector>

namespace kfp {
namespace win32 {
namespace {

constexpr DWORD kMaxPiece = 1u << 30;  // whole blocks, well inside a DWORD

// Replaces a zero error code with 1, so that a failure never carries the code for success.
uint32_t Err() {
  DWORD e = GetLastError();
  return e != 0 ? e : 1u;
}

// A context of `type` on the default key container, creating the key set
// when it is missing (a fresh profile, or a fresh Wine prefix, has none).
CryptoResult AcquireDefault(DWORD type, HCRYPTPROV* prov) {
  if (CryptAcquireContextW(prov, nullptr, nullptr, type, 0)) return CryptoResult::Ok();
  DWORD e = GetLastError();
  // NTE_BAD_KEYSET means that the default container does not exist yet, so the same call is
  // repeated with the flag that creates it.
  if (e == static_cast<DWORD>(NTE_BAD_KEYSET)) {
    if (CryptAcquireContextW(prov, nullptr, nullptr, type, CRYPT_NEWKEYSET))
      return CryptoResult::Ok();
    return CryptoResult::Fail(CryptoStep::kAcquireNewKeyset, Err());
  }
  if (e == ERROR_FILE_NOT_FOUND) {
    // No user profile to hold a container (a service account): use the
    // machine key set of our own name, creating it once.
    if (CryptAcquireContextW(prov, L"KELOSIG", nullptr, type,
                             CRYPT_NEWKEYSET | CRYPT_MACHINE_KEYSET))
      return CryptoResult::Ok();
    // NTE_EXISTS means that the container was created earlier, so it is opened without
    // CRYPT_NEWKEYSET. Err() below then reports whichever of the two calls failed last.
    if (GetLastError() == static_cast<DWORD>(NTE_EXISTS) &&
        CryptAcquireContextW(prov, L"KELOSIG", nullptr, type, CRYPT_MACHINE_KEYSET))
      return CryptoResult::Ok();
    return CryptoResult::Fail(CryptoStep::kAcquireMachineKeyset, Err());
  }
  return CryptoResult::Fail(CryptoStep::kAcquireContext, e != 0 ? e : 1u);
}

// Owns both the provider context and the key. The CBC chaining value lives inside the key handle,
// so successive Update calls continue one stream and one object serves one message.
class CapiAes : public AesCbc {
 public:
  CapiAes(HCRYPTPROV prov, HCRYPTKEY key, bool encrypt)
      : prov_(prov), key_(key), encrypt_(encrypt) {}
  ~CapiAes() override {
    // The key belongs to the context, so it is destroyed first.
    CryptDestroyKey(key_);
    CryptReleaseContext(prov_, 0);
  }

  CryptoResult Update(uint8_t* data, size_t size) override {
    // No padding is added or removed before Final, so only whole blocks can be processed here; 20
    // bytes are refused, 32 are accepted.
    if (size % kAesBlockBytes != 0) return CryptoResult::Fail(CryptoStep::kCipher, NTE_BAD_LEN);
    while (size > 0) {
      DWORD piece = size > kMaxPiece ? kMaxPiece : static_cast<DWORD>(size);
      DWORD len = piece;
      // Works in place. With the final flag FALSE the output is exactly as long as the input, so a
      // buffer length of `piece` is enough for encryption.
      BOOL ok = encrypt_ ? CryptEncrypt(key_, 0, FALSE, 0, data, &len, piece)
                         : CryptDecrypt(key_, 0, FALSE, 0, data, &len);
      if (!ok || len != piece) return CryptoResult::Fail(CryptoStep::kCipher, Err());
      data += piece;
      size -= piece;
    }
    return CryptoResult::Ok();
  }

  // Ends the stream in place with the provider's default PKCS padding. Encryption always adds 1 to
  // 16 bytes: 20 bytes become 32, and 32 become 48, so `capacity` must leave room for that.
  // Decryption checks and strips the padding, and *out is the length without it. *out stays 0 on
  // failure.
  CryptoResult Final(uint8_t* data, size_t size, size_t capacity, size_t* out) override {
    *out = 0;
    if (size > kMaxPiece) return CryptoResult::Fail(CryptoStep::kCipher, NTE_BAD_LEN);
    DWORD len = static_cast<DWORD>(size);
    BOOL ok;
    if (encrypt_) {
      // Bounds the capacity so that it fits a DWORD. The limit is the largest output possible: the
      // largest accepted input plus one block of padding.
      DWORD cap = capacity > kMaxPiece + kAesBlockBytes ? kMaxPiece + kAesBlockBytes
                                                        : static_cast<DWORD>(capacity);
      ok = CryptEncrypt(key_, 0, TRUE, 0, data, &len, cap);
    } else {
      // Encrypted data always ends in a padding block, so empty input cannot be a valid ending.
      if (size == 0) return CryptoResult::Fail(CryptoStep::kCipher, NTE_BAD_LEN);
      ok = CryptDecrypt(key_, 0, TRUE, 0, data, &len);
    }
    if (!ok) return CryptoResult::Fail(CryptoStep::kCipher, Err());
    *out = len;
    return CryptoResult::Ok();
  }

 private:
  HCRYPTPROV prov_;
  HCRYPTKEY key_;
  bool encrypt_;
};

class CngSha256 : public Sha256 {
 public:
  // Takes over both handles. Moving the vector keeps its heap block, so the address given to
  // BCryptCreateHash stays valid; a copy would leave the hash in a buffer about to be freed.
  CngSha256(BCRYPT_ALG_HANDLE alg, BCRYPT_HASH_HANDLE hash, std::vector<uint8_t> object,
            DWORD digest_size)
      : alg_(alg), hash_(hash), object_(std::move(object)), digest_size_(digest_size) {}
  // The hash goes before its provider. object_ is freed only after this body has run, so the
  // buffer outlives the hash inside it.
  ~CngSha256() override {
    BCryptDestroyHash(hash_);
    BCryptCloseAlgorithmProvider(alg_, 0);
  }

  CryptoResult Update(const uint8_t* data, size_t size) override {
    while (size > 0) {
      ULONG piece = size > kMaxPiece ? kMaxPiece : static_cast<ULONG>(size);
      // The cast only satisfies the signature; CNG reads the input and does not change it.
      NTSTATUS st = BCryptHashData(hash_, const_cast<PUCHAR>(data), piece, 0);
      if (!BCRYPT_SUCCESS(st))
        return CryptoResult::Fail(CryptoStep::kHashData, static_cast<uint32_t>(st));
      data += piece;
      size -= piece;
    }
    return CryptoResult::Ok();
  }

  // *size is set even when the buffer is too small, so the caller learns the size needed and the
  // hash is still unfinished. After a successful finish the object cannot hash more data.
  CryptoResult Finish(uint8_t* digest, size_t capacity, size_t* size) override {
    *size = digest_size_;
    if (digest_size_ > capacity) return CryptoResult::Fail(CryptoStep::kHashFinish, NTE_BAD_LEN);
    NTSTATUS st = BCryptFinishHash(hash_, digest, digest_size_, 0);
    if (!BCRYPT_SUCCESS(st))
      return CryptoResult::Fail(CryptoStep::kHashFinish, static_cast<uint32_t>(st));
    return CryptoResult::Ok();
  }

 private:
  BCRYPT_ALG_HANDLE alg_;
  BCRYPT_HASH_HANDLE hash_;
  std::vector<uint8_t> object_;  // the hash object lives in this buffer
  DWORD digest_size_;
};

// CryptoAPI's PUBLICKEYBLOB (little-endian) as CNG's BCRYPT_RSAPUBLIC_BLOB
// (big-endian), with the exponent in the fewest bytes that hold it.
bool ToCngBlob(const std::vector<uint8_t>& capi, std::vector<uint8_t>* cng) {
  if (capi.size() < sizeof(BLOBHEADER) + sizeof(RSAPUBKEY)) return false;
  RSAPUBKEY rsa;
  // Copied out because the bytes in the vector need not be aligned for the structure.
  memcpy(&rsa, capi.data() + sizeof(BLOBHEADER), sizeof(rsa));
  // Rounds up to whole bytes: 2048 bits give 256, and so do 2041.
  DWORD modulus_size = (rsa.bitlen + 7) / 8;
  const uint8_t* modulus = capi.data() + sizeof(BLOBHEADER) + sizeof(RSAPUBKEY);
  // The subtraction cannot wrap, because the first check has ensured that both headers are
  // present.
  if (rsa.bitlen == 0 || capi.size() - sizeof(BLOBHEADER) - sizeof(RSAPUBKEY) < modulus_size)
    return false;
  uint8_t exp[4];
  DWORD exp_size = 0;
  // Walks from the high byte down and drops leading zeros only. 65537 is 00 01 00 01, which is
  // stored as 01 00 01 with exp_size 3. A zero exponent stores nothing and is refused below.
  for (int shift = 24; shift >= 0; shift -= 8) {
    uint8_t b = static_cast<uint8_t>(rsa.pubexp >> shift);
    if (exp_size == 0 && b == 0) continue;
    exp[exp_size++] = b;
  }
  if (exp_size == 0) return false;
  BCRYPT_RSAKEY_BLOB head = {};
  head.Magic = BCRYPT_RSAPUBLIC_MAGIC;
  head.BitLength = rsa.bitlen;
  head.cbPublicExp = exp_size;
  head.cbModulus = modulus_size;
  // CNG expects the header, then the exponent, then the modulus, with no gaps.
  cng->resize(sizeof(head) + exp_size + modulus_size);
  memcpy(cng->data(), &head, sizeof(head));
  memcpy(cng->data() + sizeof(head), exp, exp_size);
  uint8_t* m = cng->data() + sizeof(head) + exp_size;
  // Reverses the modulus from little-endian to big-endian.
  for (DWORD i = 0; i < modulus_size; ++i) m[i] = modulus[modulus_size - 1 - i];
  return true;
}

class WinCrypto : public Crypto {
 public:
  CryptoResult OpenAes(bool encrypt, const uint8_t* key, const uint8_t* iv,
                       std::unique_ptr<AesCbc>* cipher) override {
    HCRYPTPROV prov = 0;
    CryptoResult r = AcquireDefault(PROV_RSA_AES, &prov);
    if (!r.ok()) return r;
    struct {
      BLOBHEADER header;
      DWORD size;
      BYTE key[kAesKeyBytes];
    } blob;
    // 8 bytes of header, 4 of size and 32 of key; padding between them would make CryptImportKey
    // misread the key.
    static_assert(sizeof(blob) == 44, "plain-text key blob layout");
    blob.header.bType = PLAINTEXTKEYBLOB;
    blob.header.bVersion = CUR_BLOB_VERSION;
    blob.header.reserved = 0;
    blob.header.aiKeyAlg = CALG_AES_256;
    blob.size = kAesKeyBytes;
    memcpy(blob.key, key, kAesKeyBytes);
    HCRYPTKEY hkey = 0;
    BOOL imported = CryptImportKey(prov, reinterpret_cast<const BYTE*>(&blob), sizeof(blob), 0,
                                   CRYPT_EXPORTABLE, &hkey);
    // Read at once, since the wipe and the release below could change it. The stack copy of the
    // key is wiped whether or not the import worked.
    DWORD e = GetLastError();
    SecureZeroMemory(&blob, sizeof(blob));
    if (!imported) {
      CryptReleaseContext(prov, 0);
      return CryptoResult::Fail(CryptoStep::kImportKey, e != 0 ? e : 1u);
    }
    // The cipher mode is not set, so the provider's default, CBC, applies and needs this IV.
    if (!CryptSetKeyParam(hkey, KP_IV, iv, 0)) {
      uint32_t code = Err();
      CryptDestroyKey(hkey);
      CryptReleaseContext(prov, 0);
      return CryptoResult::Fail(CryptoStep::kSetIv, code);
    }
    // From here the cipher object owns the context and the key, and its destructor releases them.
    cipher->reset(new CapiAes(prov, hkey, encrypt));
    return CryptoResult::Ok();
  }

  CryptoResult OpenSha256(std::unique_ptr<Sha256>* hash) override {
    BCRYPT_ALG_HANDLE alg = nullptr;
    NTSTATUS st = BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    if (!BCRYPT_SUCCESS(st))
      return CryptoResult::Fail(CryptoStep::kHashOpen, static_cast<uint32_t>(st));
    DWORD object_size = 0, digest_size = 0, got = 0;
    // The hash works in memory supplied by the caller, so CNG is asked how much it needs before
    // the hash is created.
    st = BCryptGetProperty(alg, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&object_size),
                           sizeof(object_size), &got, 0);
    if (BCRYPT_SUCCESS(st))
      st = BCryptGetProperty(alg, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&digest_size),
                             sizeof(digest_size), &got, 0);
    if (!BCRYPT_SUCCESS(st)) {
      BCryptCloseAlgorithmProvider(alg, 0);
      return CryptoResult::Fail(CryptoStep::kHashProperty, static_cast<uint32_t>(st));
    }
    std::vector<uint8_t> object;
    // Turns a failed allocation into a result, so that no exception escapes and the provider is
    // still closed.
    try {
      object.resize(object_size);
    } catch (...) {
      BCryptCloseAlgorithmProvider(alg, 0);
      return CryptoResult::Fail(CryptoStep::kHashMemory, ERROR_NOT_ENOUGH_MEMORY);
    }
    BCRYPT_HASH_HANDLE h = nullptr;
    st = BCryptCreateHash(alg, &h, object.data(), object_size, nullptr, 0, 0);
    if (!BCRYPT_SUCCESS(st)) {
      BCryptCloseAlgorithmProvider(alg, 0);
      return CryptoResult::Fail(CryptoStep::kHashCreate, static_cast<uint32_t>(st));
    }
    hash->reset(new CngSha256(alg, h, std::move(object), digest_size));
    return CryptoResult::Ok();
  }

  CryptoResult VerifyPss(const uint8_t* spki, size_t spki_size, const uint8_t* digest,
                         size_t digest_size, const uint8_t* signature, size_t signature_size,
                         uint32_t salt_bytes) override {
    constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    CERT_PUBLIC_KEY_INFO* info = nullptr;
    DWORD info_size = 0;
    if (spki_size > 0xFFFF ||
        !CryptDecodeObjectEx(kEncoding, X509_PUBLIC_KEY_INFO, spki, static_cast<DWORD>(spki_size),
                             CRYPT_DECODE_ALLOC_FLAG, nullptr, &info, &info_size)) {
      return CryptoResult::Fail(CryptoStep::kParseKey, Err());
    }
    CryptoResult result = CryptoResult::Ok();
    HCRYPTPROV prov = 0;
    HCRYPTKEY capi_key = 0;
    BCRYPT_ALG_HANDLE alg = nullptr;
    BCRYPT_KEY_HANDLE key = nullptr;
    std::vector<uint8_t> capi_blob, cng_blob;
    DWORD blob_size = 0;
    result = AcquireDefault(PROV_RSA_FULL, &prov);
    if (result.ok() && !CryptImportPublicKeyInfo(prov, kEncoding, info, &capi_key))
      result = CryptoResult::Fail(CryptoStep::kImportKeyInfo, Err());
    if (result.ok()) {
      if (!CryptExportKey(capi_key, 0, PUBLICKEYBLOB, 0, nullptr, &blob_size)) {
        result = CryptoResult::Fail(CryptoStep::kExportKey, Err());
      } else {
        capi_blob.resize(blob_size);
        if (!CryptExportKey(capi_key, 0, PUBLICKEYBLOB, 0, capi_blob.data(), &blob_size))
          result = CryptoResult::Fail(CryptoStep::kExportKey, Err());
        capi_blob.resize(blob_size);
      }
    }
    if (result.ok() && !ToCngBlob(capi_blob, &cng_blob))
      result = CryptoResult::Fail(CryptoStep::kExportKey, static_cast<uint32_t>(NTE_BAD_KEY));
    if (result.ok()) {
      NTSTATUS st =
          BCryptOpenAlgorithmProvider(&alg, BCRYPT_RSA_ALGORITHM, MS_PRIMITIVE_PROVIDER, 0);
      if (!BCRYPT_SUCCESS(st)) {
        alg = nullptr;
        result = CryptoResult::Fail(CryptoStep::kOpenAlgorithm, static_cast<uint32_t>(st));
      }
    }
    if (result.ok()) {
      NTSTATUS st = BCryptImportKeyPair(alg, nullptr, BCRYPT_RSAPUBLIC_BLOB, &key, cng_blob.data(),
                                        static_cast<ULONG>(cng_blob.size()), 0);
      if (!BCRYPT_SUCCESS(st)) {
        key = nullptr;
        result = CryptoResult::Fail(CryptoStep::kImportKeyPair, static_cast<uint32_t>(st));
      }
    }
    if (result.ok()) {
      BCRYPT_PSS_PADDING_INFO pss = {BCRYPT_SHA256_ALGORITHM, salt_bytes};
      NTSTATUS st = BCryptVerifySignature(
          key, &pss, const_cast<PUCHAR>(digest), static_cast<ULONG>(digest_size),
          const_cast<PUCHAR>(signature), static_cast<ULONG>(signature_size), BCRYPT_PAD_PSS);
      if (!BCRYPT_SUCCESS(st))
        result = CryptoResult::Fail(CryptoStep::kVerify, static_cast<uint32_t>(st));
    }
    if (key != nullptr) BCryptDestroyKey(key);
    if (alg != nullptr) BCryptCloseAlgorithmProvider(alg, 0);
    if (capi_key != 0) CryptDestroyKey(capi_key);
    if (prov != 0) CryptReleaseContext(prov, 0);
    LocalFree(info);
    return result;
  }
};

}  // namespace

}  // namespace win32

Crypto* DefaultCrypto() {
  static win32::WinCrypto service;
  return &service;
}
}  // namespace kfp
