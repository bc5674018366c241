/*
 * Enciphers or deciphers a whole input in memory with one AES-CBC pass. Both entry points load the
 * input into a Buffer, open a cipher from the key and vector texts, transform the bytes in place
 * and then write the result if an output path was given. The input is loaded before the key is
 * checked, so an unreadable input is the failure that gets traced when both are bad. The output
 * file is opened only after the cipher has succeeded, so a cipher failure leaves an existing
 * output untouched.
 */
#include "diag/cipher.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "diag/trace.h"
#include "platform/crypto.h"
#include "platform/platform.h"

namespace kfp {
namespace {

// Pieces handed to the provider: whole blocks, small enough for its
// 32-bit lengths.
constexpr size_t kPiece = 4u << 20;

struct Buffer {
  std::unique_ptr<uint8_t[]> data;
  size_t size = 0;
  size_t capacity = 0;
};

bool Allocate(Buffer* b, size_t capacity) {
  // The nothrow form turns a lack of memory into a false return that the callers trace, instead of
  // an exception.
  b->data.reset(new (std::nothrow) uint8_t[capacity == 0 ? 1 : capacity]);
  b->capacity = capacity;
  return b->data != nullptr;
}

// The input with room for `extra` more bytes (the encipher's padding).
bool PrepareData(const uint8_t* data, size_t size, const char* in_path, size_t extra, Buffer* b) {
  if (data != nullptr) {
    // Comparing with SIZE_MAX - extra keeps size + extra from wrapping round to a small allocation
    // that the copy would overrun. The file branch below makes the same test in 64 bits before it
    // narrows file_size to size_t.
    if (size > SIZE_MAX - extra || !Allocate(b, size + extra)) {
      Dbg_Print("Not enough memory. \n");
      return false;
    }
    if (size > 0) memcpy(b->data.get(), data, size);
    b->size = size;
    return true;
  }
  const char* path = in_path != nullptr ? in_path : "";
  std::unique_ptr<File> file;
  uint64_t file_size = 0;
  if (in_path == nullptr ||
      !Sys()
           .files
           ->OpenFile(Sys().process->FromAnsi(path), FileAccess::kRead,
                      FileDisposition::kOpenExisting, kShareRead, &file)
           .ok() ||
      !file->GetSize(&file_size).ok()) {
    Dbg_PrintW(u"Can not open input file '%S'! \n", path);
    return false;
  }
  if (file_size > SIZE_MAX - extra || !Allocate(b, static_cast<size_t>(file_size) + extra)) {
    Dbg_Print("Not enough memory. \n");
    return false;
  }
  size_t got = 0;
  // A short read is a failure too; otherwise a partial file would be processed as if it were the
  // whole one.
  if (!file->Read(b->data.get(), static_cast<size_t>(file_size), &got).ok() || got != file_size) {
    Dbg_PrintW(u"Read from file '%S' failed! \n", path);
    return false;
  }
  b->size = got;
  Dbg_PrintW(u"Read %d bytes from file '%S'! \n", static_cast<int>(got), path);
  return true;
}

bool WriteData(const char* out_path, const uint8_t* data, size_t size) {
  std::unique_ptr<File> file;
  if (!Sys()
           .files
           ->OpenFile(Sys().process->FromAnsi(out_path), FileAccess::kWrite,
                      FileDisposition::kCreateAlways, 0, &file)
           .ok()) {
    Dbg_PrintW(u"Can not open output file '%S'! \n", out_path);
    return false;
  }
  if (!file->Write(data, size).ok()) {
    Dbg_PrintW(u"Write to file '%S' failed! \n", out_path);
    return false;
  }
  Dbg_PrintW(u"Write %d bytes to file '%S'! \n", static_cast<int>(size), out_path);
  return true;
}

// Provider, key and vector, traced as the provider steps are named.
std::unique_ptr<AesCbc> OpenCipher(bool encrypt, const char* key, const char* iv) {
  std::unique_ptr<AesCbc> cipher;
  // OpenAes gets bare pointers without lengths, so these tests are what ensures that 32 key bytes
  // and 16 vector bytes can be read. Characters beyond those counts are ignored.
  if (key == nullptr || strnlen(key, kAesKeyBytes) < kAesKeyBytes) {
    Dbg_Print("Create key failed!\n");
    return nullptr;
  }
  // Only a null vector falls back to the key; an empty one is taken as given and fails the length
  // test.
  const char* vector = iv != nullptr ? iv : key;
  if (strnlen(vector, kAesBlockBytes) < kAesBlockBytes) {
    Dbg_Print("Set key's IV parameter failed!\n");
    return nullptr;
  }
  CryptoResult r = Sys().crypto->OpenAes(encrypt, reinterpret_cast<const uint8_t*>(key),
                                         reinterpret_cast<const uint8_t*>(vector), &cipher);
  switch (r.step) {
    case CryptoStep::kNone: return cipher;
    case CryptoStep::kImportKey: Dbg_Print("Create key failed!\n"); break;
    case CryptoStep::kSetIv: Dbg_Print("Set key's IV parameter failed!\n"); break;
    default: Dbg_Print("Get provider context failed!\n"); break;
  }
  return nullptr;
}

// Runs the cipher over b->data[0, size) in place; *out is the result size.
bool RunCipher(AesCbc* cipher, Buffer* b, size_t* out) {
  uint8_t* p = b->data.get();
  size_t rest = b->size;
  // The test is > and not >=, so that Final gets the last bytes, where the padding is, even when
  // the size is an exact multiple of kPiece. 10 MiB takes two updates of 4 MiB and leaves 2 MiB
  // for Final; exactly 4 MiB goes to Final whole.
  while (rest > kPiece) {
    if (!cipher->Update(p, kPiece).ok()) return false;
    p += kPiece;
    rest -= kPiece;
  }
  size_t last = 0;
  if (!cipher->Final(p, rest, b->capacity - static_cast<size_t>(p - b->data.get()), &last).ok())
    return false;
  *out = static_cast<size_t>(p - b->data.get()) + last;
  return true;
}

}  // namespace

bool Aes_DecryptFile(const char* key, const char* iv, const uint8_t* data, size_t size,
                     const char* in_path, const char* out_path) {
  Buffer b;
  // No extra room is asked for, since removing the padding only makes the data shorter.
  if (!PrepareData(data, size, in_path, 0, &b)) {
    Dbg_Print("prepareData error\n");
    return false;
  }
  std::unique_ptr<AesCbc> cipher = OpenCipher(false, key, iv);
  if (!cipher) return false;
  size_t plain = 0;
  // Decipher needs whole blocks; the provider's own check catches the rest.
  if (b.size == 0 || b.size % kAesBlockBytes != 0 || !RunCipher(cipher.get(), &b, &plain)) {
    Dbg_Print("AES decrypt failed!\n");
    return false;
  }
  if (out_path != nullptr && !WriteData(out_path, b.data.get(), plain)) {
    Dbg_Print("writeFile error\n");
    return false;
  }
  return true;
}

bool Aes_EncryptFile(const char* key, const char* iv, const uint8_t* data, size_t size,
                     const char* in_path, const char* out_path) {
  Buffer b;
  if (!PrepareData(data, size, in_path, kAesBlockBytes, &b)) return false;
  std::unique_ptr<AesCbc> cipher = OpenCipher(true, key, iv);
  if (!cipher) return false;
  // Whole blocks first, then the tail with its padding.
  size_t whole = b.size / kAesBlockBytes * kAesBlockBytes;
  uint8_t* p = b.data.get();
  size_t done = 0;
  // Final takes what the loop leaves, up to kPiece plus 15 bytes. The padding adds 1 to 16 bytes,
  // which the extra block from PrepareData holds: 20 bytes become 32 in a capacity of 36, and 32
  // become 48 in a capacity of 48.
  while (whole - done > kPiece) {
    if (!cipher->Update(p + done, kPiece).ok()) {
      Dbg_Print("AES encrypt failed!\n");
      return false;
    }
    done += kPiece;
  }
  size_t last = 0;
  if (!cipher->Final(p + done, b.size - done, b.capacity - done, &last).ok()) {
    Dbg_Print("AES encrypt failed!\n");
    return false;
  }
  size_t total = done + last;
  if (out_path == nullptr) return true;
  return WriteData(out_path, p, total);
}

}  // namespace kfp
