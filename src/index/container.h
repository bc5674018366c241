// Signed data containers, detached signatures and file hashes.
//
// A signed container: "D7 98 81 57", 12 bytes, the header length H (16-bit,
// offset 16), 14 bytes, the signer's RSA-2048 modulus (offset 32, big-
// endian), the RSASSA-PSS signature (SHA-256, salt 8) over the SHA-256 of
// the payload (offset 288), the rest of the header, then the payload from
// offset H to the end.
#ifndef KFP_INDEX_CONTAINER_H_
#define KFP_INDEX_CONTAINER_H_

#include <cstddef>
#include <cstdint>

namespace kfp {

constexpr uint32_t DAT_NORMAL_SIGNATURE = 0x578198D7;
constexpr uint32_t DAT_COMPRESSED_SIGNATURE = 0x04034B50;

constexpr uint32_t RC_DAT_UNKNOWN = 1;
constexpr uint32_t RC_DAT_COMPRESSED = 2;
constexpr uint32_t RC_DAT_NORMAL = 3;
constexpr uint32_t RC_DAT_ERROR = 0x80000000;

constexpr size_t kContainerMinSize = 544;
constexpr size_t kRsaBytes = 256;
constexpr uint32_t kPssSaltBytes = 8;

// The kind of a file from its first four bytes (reads the first 18).
uint32_t Dat_GetType(const char16_t* path);

// 1 when the container's signature verifies with key 0; the payload is then
// written to `payload_path` (the result stays 1 if that write fails). 0
// otherwise, with no payload file written.
int Dat_VerifyAndExtract(const char16_t* container_path, const char16_t* payload_path);

// 1 when `signature` (256 bytes) over `digest` (32 bytes, SHA-256) verifies
// with public key 0 or 1.
int Sig_VerifyHash(const uint8_t* signature, uint32_t signature_size, const uint8_t* digest,
                   uint32_t digest_size, uint32_t key_index);

// 1 with `out` holding 64 lower-case hexadecimal digits and a terminating
// zero; `capacity` (characters) must be at least 65. The file is streamed.
int Hash_FileSha256(const char16_t* path, char* out, uint32_t capacity);

}  // namespace kfp

#endif  // KFP_INDEX_CONTAINER_H_
