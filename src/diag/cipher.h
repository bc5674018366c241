// File ciphers: AES-256-CBC with PKCS #7 padding over a whole file or a
// memory block. The key and vector are ASCII texts whose bytes are used as
// they are; without a vector the first 16 key characters serve as one.
#ifndef KFP_DIAG_CIPHER_H_
#define KFP_DIAG_CIPHER_H_

#include <cstddef>
#include <cstdint>

namespace kfp {

// Input: `data`/`size` when `data` is not null, else the whole file at
// `in_path` (ANSI path). Output: written to `out_path` (ANSI, created or
// truncated) when it is not null. A key shorter than 32 characters or a
// vector shorter than 16 fails (an unusable setting deciphers nothing). A
// failed decipher writes no output.
bool Aes_DecryptFile(const char* key, const char* iv, const uint8_t* data, size_t size,
                     const char* in_path, const char* out_path);
bool Aes_EncryptFile(const char* key, const char* iv, const uint8_t* data, size_t size,
                     const char* in_path, const char* out_path);

}  // namespace kfp

#endif  // KFP_DIAG_CIPHER_H_
