/*
 * Classifies, verifies and hashes files for the rest of the module. Dat_GetType judges by the
 * leading bytes alone and checks no signature. Dat_VerifyAndExtract does the full check: it loads
 * the container into memory, compares the embedded modulus with key 0, hashes the payload,
 * verifies the PSS signature over that hash, and only then writes the payload out. Sig_VerifyHash
 * runs the same PSS check on a digest the caller already has, and Hash_FileSha256 produces a
 * digest as text. Keys come from GetSettings, and every failure ends in a zero or RC_DAT_ERROR
 * result.
 */
#include "index/container.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "base/format.h"
#include "diag/trace.h"
#include "diag/settings.h"
#include "platform/crypto.h"
#include "platform/platform.h"

namespace kfp {
namespace {

// The hash streams the file; the limit is 64 MiB. A 64 KiB piece stays in
// the CPU cache and in the kernel's cheap copy path: pieces above 128 KiB
// cost several times the kernel time per byte read.
constexpr uint64_t kHashChunkLimit = 64u << 20;
constexpr uint64_t kHashChunk = 64u << 10;

// Assembles the value byte by byte, so neither alignment nor the machine's byte order matters: D7
// 98 81 57 gives 0x578198D7, which is DAT_NORMAL_SIGNATURE.
uint32_t ReadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// A null path counts as a failed open, so callers need no check of their own before calling; they
// replace null with an empty text only for the trace.
bool OpenForRead(const char16_t* path, std::unique_ptr<File>* file) {
  return path != nullptr &&
         Sys()
             .files
             ->OpenFile(path, FileAccess::kRead, FileDisposition::kOpenExisting, kShareRead, file)
             .ok();
}

// Traces the key-preparation or verification step that failed.
void TraceVerifyFailure(const CryptoResult& r, bool crlf) {
  // Only the default message honours `crlf`; the other steps have a fixed line end. The default
  // also takes any step not listed here, so a new CryptoStep would be traced as a verification
  // failure until it gets a case.
  switch (r.step) {
    case CryptoStep::kParseKey:
      Dbg_Print("Failed to parse public key. Error 0x%.8X\n", r.status);
      break;
    case CryptoStep::kAcquireNewKeyset:
      Dbg_Print("CryptAcquireContext(CRYPT_NEWKEYSET) failed. err=0x%x.\r\n", r.status);
      break;
    case CryptoStep::kAcquireMachineKeyset:
      Dbg_Print("CryptAcquireContext(CRYPT_MACHINE_KEYSET) failed. err=0x%x.\r\n", r.status);
      break;
    case CryptoStep::kAcquireContext:
      Dbg_Print("CryptAcquireContext failed. err=0x%x.\r\n", r.status);
      break;
    case CryptoStep::kImportKeyInfo:
      Dbg_Print("CryptImportPublicKeyInfo failed. err=0x%x.\n", r.status);
      break;
    case CryptoStep::kExportKey: Dbg_Print("CryptExportKey failed. err=0x%x.\n", r.status); break;
    case CryptoStep::kOpenAlgorithm:
      Dbg_Print("BCryptOpenAlgorithmProvider failed. Error 0x%.8X\n", r.status);
      break;
    case CryptoStep::kImportKeyPair:
      Dbg_Print("BCryptImportKeyPair failed. Error 0x%.8X\n", r.status);
      break;
    default:
      if (crlf) Dbg_Print("BCryptVerifySignature failed. Error 0x%.8X\r\n", r.status);
      else Dbg_Print("BCryptVerifySignature failed. Error 0x%.8X\n", r.status);
      break;
  }
}

// True only if all three hash steps succeed and exactly 32 bytes come out; on false the content of
// `digest` must not be used.
bool Sha256Of(const uint8_t* data, size_t size, uint8_t digest[32]) {
  std::unique_ptr<Sha256> hash;
  size_t n = 0;
  return Sys().crypto->OpenSha256(&hash).ok() && hash->Update(data, size).ok() &&
         hash->Finish(digest, 32, &n).ok() && n == 32;
}

}  // namespace

uint32_t Dat_GetType(const char16_t* path) {
  std::unique_ptr<File> file;
  if (!OpenForRead(path, &file)) {
    Dbg_PrintW(u"Can't open %s!\n", path != nullptr ? path : u"");
    return RC_DAT_ERROR;
  }
  Dbg_PrintW(u"%s opened successfully.\n", path);
  uint64_t size = 0;
  if (!file->GetSize(&size).ok()) {
    Dbg_Print("Can't get file size!\n");
    return RC_DAT_ERROR;
  }
  // The whole 18-byte header must be present even though only four bytes decide the type: a
  // 10-byte file with a matching signature is still RC_DAT_ERROR, not RC_DAT_COMPRESSED.
  if (size < 18) {
    Dbg_Print("Can't get file header!\n");
    return RC_DAT_ERROR;
  }
  uint8_t header[18];
  size_t got = 0;
  if (!file->Read(header, sizeof(header), &got).ok() || got != sizeof(header)) {
    Dbg_PrintW(u"Can't read %s.\n", path);
    return RC_DAT_ERROR;
  }
  Dbg_Print("Read %d bytes.\n", static_cast<int>(got));
  uint32_t sig = ReadLe32(header);
  if (sig == DAT_NORMAL_SIGNATURE) {
    Dbg_Print("sig = DAT_NORMAL_SIGNATURE\n");
    return RC_DAT_NORMAL;
  }
  if (sig == DAT_COMPRESSED_SIGNATURE) {
    Dbg_Print("sig = DAT_COMPRESSED_SIGNATURE\n");
    return RC_DAT_COMPRESSED;
  }
  return RC_DAT_UNKNOWN;
}

int Dat_VerifyAndExtract(const char16_t* container_path, const char16_t* payload_path) {
  Dbg_Print("Start to verify file(WINCNG_VERIFY)!");
  std::unique_ptr<File> file;
  if (!OpenForRead(container_path, &file)) {
    Dbg_PrintW(u"Can't open %s!\n", container_path != nullptr ? container_path : u"");
    return 0;
  }
  uint64_t size = 0;
  if (!file->GetSize(&size).ok()) {
    Dbg_Print("Can't get file size!\n");
    return 0;
  }
  // Keeps the size within a positive 32-bit int, which the %d traces below cast it to.
  if (size >= 0x80000000ull) {
    Dbg_Print("filesize >= LONG_MAX!\n");
    return 0;
  }
  if (size == 0) {
    Dbg_Print("filesize <= 0!\n");
    return 0;
  }
  // The fixed fields end at 288 + 256 = 544, so this one test keeps the reads at offsets 16, 32
  // and 288 inside the buffer.
  if (size < kContainerMinSize) {
    Dbg_Print("filesize < %d!\n", static_cast<int>(kContainerMinSize));
    return 0;
  }
  // The file is read once into memory, and the hash, the signature check and the output all use
  // this buffer. The bytes written are therefore the bytes that were verified, even if the file
  // changes meanwhile.
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
  if (!buf) {
    Dbg_Print("index_sign_buf is NULL!\n");
    Dbg_Print("Can't allocate %d bytes!\n", static_cast<int>(size));
    return 0;
  }
  size_t got = 0;
  if (!file->Read(buf.get(), static_cast<size_t>(size), &got).ok() || got != size) {
    Dbg_PrintW(u"Can't read %s.\n", container_path);
    return 0;
  }
  file.reset();
  const uint32_t header = static_cast<uint32_t>(buf[16]) | (static_cast<uint32_t>(buf[17]) << 8);
  // Signed on purpose, because the header length comes from the file and can exceed its size. With
  // 600 bytes, a header of 544 leaves a payload of 56, while a header of 700 gives -100 and is
  // refused below.
  const int64_t payload_size = static_cast<int64_t>(size) - header;
  Dbg_Print("index_sign_size = %d\n", static_cast<int>(size));
  Dbg_Print("index_file_size = %d\n", static_cast<int>(payload_size));
  if (payload_size <= 0) return 0;

  Dbg_Print("Use local key!\n");
  // Holding the shared pointer keeps this settings object, and the `key` reference into it, alive
  // until the function returns, even if other settings are loaded meanwhile.
  std::shared_ptr<const DeploymentSettings> settings = GetSettings();
  // Without a usable key 0 nothing can match it: fail closed.
  if (settings->index_modulus.size() != kRsaBytes ||
      memcmp(buf.get() + 32, settings->index_modulus.data(), kRsaBytes) != 0) {
    Dbg_Print("The key is different than the local key!\n");
    return 0;
  }
  uint8_t digest[32];
  if (!Sha256Of(buf.get() + header, static_cast<size_t>(payload_size), digest)) {
    Dbg_Print("BCryptVerifySignature failed. Error 0x%.8X\n", 0xC0000001u);
    return 0;
  }
  const std::vector<uint8_t>& key = settings->public_key[0];
  CryptoResult r = Sys().crypto->VerifyPss(key.data(), key.size(), digest, sizeof(digest),
                                           buf.get() + 288, kRsaBytes, kPssSaltBytes);
  if (!r.ok()) {
    TraceVerifyFailure(r, false);
    return 0;
  }
  Dbg_Print("Index verfify success\n");
  // The output is created only after verification, so a refused container leaves an existing file
  // at `payload_path` untouched.
  std::unique_ptr<File> out;
  if (payload_path == nullptr ||
      !Sys()
           .files
           ->OpenFile(payload_path, FileAccess::kWrite, FileDisposition::kCreateAlways, 0, &out)
           .ok()) {
    Dbg_PrintW(u"Can't open %s!\n", payload_path != nullptr ? payload_path : u"");
    return 1;
  }
  if (!out->Write(buf.get() + header, static_cast<size_t>(payload_size)).ok()) {
    Dbg_PrintW(u"Can't output idx = %s\n", payload_path);
    return 1;
  }
  Dbg_PrintW(u"Output idx = %s(%d)\n", payload_path, static_cast<int>(payload_size));
  return 1;
}

int Sig_VerifyHash(const uint8_t* signature, uint32_t signature_size, const uint8_t* digest,
                   uint32_t digest_size, uint32_t key_index) {
  Dbg_Print("Start to verify signature(WINCNG_VERIFY)!\r\n");
  if (signature == nullptr || digest == nullptr || signature_size != kRsaBytes || digest_size != 32)
    return 0;
  // Must come before the array access below: public_key has two entries, so 0 and 1 pass and 2 is
  // refused.
  if (key_index >= 2) {
    Dbg_Print("Doesn't support mode %d\r\n", static_cast<int>(key_index));
    return 0;
  }
  std::shared_ptr<const DeploymentSettings> settings = GetSettings();
  const std::vector<uint8_t>& key = settings->public_key[key_index];
  if (key.empty()) {
    // The setting was reported when it was read; nothing verifies.
    Dbg_Print("Failed to parse public key. Error 0x%.8X\n", 0x80092002u);
    return 0;
  }
  CryptoResult r = Sys().crypto->VerifyPss(key.data(), key.size(), digest, digest_size, signature,
                                           signature_size, kPssSaltBytes);
  if (!r.ok()) {
    TraceVerifyFailure(r, true);
    return 0;
  }
  Dbg_Print("Signature(%d) verfify success\r\n", static_cast<int>(key_index));
  return 1;
}

int Hash_FileSha256(const char16_t* path, char* out, uint32_t capacity) {
  Dbg_Print("Try to get SHA256 Hash!");
  if (out == nullptr || capacity <= 64) {
    Dbg_Print("Input buffer is small than 65 bytes!");
    return 0;
  }
  // From here on, each failure leaves `out` as an empty string, since digits are written only at
  // the very end. The refusal above leaves the buffer untouched.
  memset(out, 0, capacity);
  std::unique_ptr<File> file;
  if (!OpenForRead(path, &file)) {
    Dbg_PrintW(u"Can't open %s!\n", path != nullptr ? path : u"");
    return 0;
  }
  uint64_t size = 0;
  if (!file->GetSize(&size).ok()) {
    Dbg_Print("Can't get file size!\n");
    return 0;
  }
  if (size == 0) {
    Dbg_Print("filesize <= 0!\n");
    return 0;
  }
  std::unique_ptr<Sha256> hash;
  CryptoResult r = Sys().crypto->OpenSha256(&hash);
  if (!r.ok()) {
    switch (r.step) {
      case CryptoStep::kHashOpen:
        Dbg_Print("Error 0x%x returned by BCryptOpenAlgorithmProvider\n", r.status);
        break;
      case CryptoStep::kHashProperty:
        Dbg_Print("Error 0x%x returned by BCryptGetProperty\n", r.status);
        break;
      case CryptoStep::kHashMemory: Dbg_Print("Memory allocation failed\n"); break;
      default: Dbg_Print("Error 0x%x returned by BCryptCreateHash\n", r.status); break;
    }
    return 0;
  }
  static_assert(kHashChunk <= kHashChunkLimit, "hash pieces stay within the limit");
  // Small files get a buffer of their own size. A 150000-byte file uses 65536, so full reads bring
  // 65536, 65536 and 18928 bytes.
  const size_t chunk = static_cast<size_t>(size < kHashChunk ? size : kHashChunk);
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[chunk]);
  if (!buf) {
    Dbg_Print("Memory allocation failed\n");
    return 0;
  }
  uint64_t total = 0;
  while (total < size) {
    size_t got = 0;
    // A read of zero bytes means the file ended before the size taken above; without this test the
    // loop would never finish.
    if (!file->Read(buf.get(), chunk, &got).ok() || got == 0) {
      Dbg_PrintW(u"Can't read %s.\n", path);
      return 0;
    }
    total += got;
    // More bytes than the size taken at the start means the file grew, so the hash would belong to
    // neither state.
    if (total > size) {
      Dbg_Print("Wrong file size!\n");
      return 0;
    }
    r = hash->Update(buf.get(), got);
    if (!r.ok()) {
      Dbg_Print("Error 0x%x returned by BCryptHashData\n", r.status);
      return 0;
    }
  }
  uint8_t digest[64];
  size_t digest_size = 0;
  r = hash->Finish(digest, sizeof(digest), &digest_size);
  // Bounds the loop below: 32 bytes give 64 digits plus the terminator, exactly the 65 characters
  // demanded of `capacity`.
  if (digest_size > 32) {
    Dbg_Print("cbHash > 32!\n");
    return 0;
  }
  if (!r.ok()) {
    Dbg_Print("Error 0x%x returned by BCryptFinishHash\n", r.status);
    return 0;
  }
  // Each call writes two digits and a zero that the next pair overwrites; the last pair starts at
  // 62 and leaves its zero at out[64].
  for (size_t i = 0; i < digest_size; ++i) FormatA(out + 2 * i, 3, "%02x", digest[i]);
  Dbg_Print("Hash = %s!\n", out);
  return 1;
}

}  // namespace kfp
