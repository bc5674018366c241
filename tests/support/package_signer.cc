/*
 * Signs a 32-byte digest with its own big-number arithmetic, taking only SHA-256 from the
 * platform's crypto service. The PEM text is decoded to DER, the DER is walked to the modulus n
 * and the private exponent d, the digest is padded to a 256-byte encoded message, and that message
 * is raised to d modulo n in Montgomery form. Finished signatures stay in a map under a mutex for
 * the life of the process, so a repeated key and digest skips the arithmetic.
 */
#include "support/package_signer.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/crypto.h"
#include "platform/platform.h"

namespace kfptest {
namespace {

using Bytes = std::vector<uint8_t>;
using Limbs = std::vector<uint32_t>;  // little-endian

// The loops below assume that each Limbs value has exactly kLimbs entries: 256 / 4 = 64 words of
// 32 bits, lowest word first.
constexpr size_t kModulusBytes = 256;
constexpr size_t kLimbs = kModulusBytes / 4;
constexpr size_t kSaltBytes = 8;

// Drops the lines that start with five dashes, joins the rest and decodes it. Characters outside
// the Base64 alphabet are skipped rather than rejected; only an empty result counts as failure.
bool Base64Pem(const std::string& pem, Bytes* out) {
  std::string body;
  size_t at = 0;
  while (at < pem.size()) {
    size_t end = pem.find('\n', at);
    if (end == std::string::npos) end = pem.size();
    std::string line = pem.substr(at, end - at);
    if (line.compare(0, 5, "-----") != 0) body += line;
    at = end + 1;
  }
  uint32_t acc = 0;
  int bits = 0;
  for (char c : body) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else continue;  // '=', line ends
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    // At most one byte is ready per character. For "TW" (19, 22) 12 bits are held: the upper 8
    // give 0x4D and 4 stay for the next byte. Older bits left in acc do no harm, as the cast keeps
    // the low 8.
    if (bits >= 8) {
      bits -= 8;
      out->push_back(static_cast<uint8_t>(acc >> bits));
    }
  }
  return !out->empty();
}

// One DER element at *at: its tag and content; *at moves past it.
bool Der(const Bytes& d, size_t* at, uint8_t* tag, size_t* begin, size_t* size) {
  if (*at + 2 > d.size()) return false;
  *tag = d[*at];
  size_t len = d[*at + 1], p = *at + 2;
  // Long form: the low 7 bits count the length bytes that follow, so 82 01 00 means 256. A count
  // of 0 would be the indefinite form, which DER does not allow.
  if (len & 0x80) {
    const size_t n = len & 0x7F;
    if (n == 0 || n > 4 || p + n > d.size()) return false;
    len = 0;
    for (size_t i = 0; i < n; ++i) len = len << 8 | d[p++];
  }
  if (p + len > d.size()) return false;
  *begin = p;
  *size = len;
  *at = p + len;
  return true;
}

// The last input byte becomes the lowest byte of limb 0, and a short input leaves the high limbs
// zero: 01 02 03 04 05 gives limb 0 = 0x02030405 and limb 1 = 0x01.
Limbs FromBigEndian(const uint8_t* p, size_t n) {
  Limbs out(kLimbs, 0);
  for (size_t i = 0; i < n && i < kModulusBytes; ++i)
    out[i / 4] |= static_cast<uint32_t>(p[n - 1 - i]) << (8 * (i % 4));
  return out;
}

// n and d of a PKCS #8 RSA private key.
bool ParseKey(const Bytes& der, Limbs* n, Limbs* d) {
  size_t at = 0, b, s;
  uint8_t tag;
  if (!Der(der, &at, &tag, &b, &s) || tag != 0x30) return false;
  // Setting `at` to the content's start steps into an element; leaving it alone steps over it, as
  // happens with the version and the algorithm.
  at = b;
  if (!Der(der, &at, &tag, &b, &s) || tag != 0x02) return false;  // version
  if (!Der(der, &at, &tag, &b, &s) || tag != 0x30) return false;  // algorithm
  if (!Der(der, &at, &tag, &b, &s) || tag != 0x04) return false;  // the RSA key
  at = b;
  if (!Der(der, &at, &tag, &b, &s) || tag != 0x30) return false;
  at = b;
  Bytes ints[4];
  for (Bytes& v : ints) {
    if (!Der(der, &at, &tag, &b, &s) || tag != 0x02) return false;
    // DER puts a zero byte before an integer whose top bit is set, so a 2048-bit modulus takes 257
    // bytes. Without the skip the size check below would refuse it.
    size_t skip = 0;
    while (skip < s && der[b + skip] == 0) ++skip;
    v.assign(der.begin() + static_cast<long>(b + skip), der.begin() + static_cast<long>(b + s));
  }
  // version, n, e, d
  if (ints[1].size() != kModulusBytes || ints[3].size() > kModulusBytes) return false;
  *n = FromBigEndian(ints[1].data(), ints[1].size());
  *d = FromBigEndian(ints[3].data(), ints[3].size());
  return true;
}

// Equal values count as greater or equal, so a value equal to n is reduced to zero.
bool GreaterOrEqual(const Limbs& a, const Limbs& b) {
  for (size_t i = kLimbs; i-- > 0;)
    if (a[i] != b[i]) return a[i] > b[i];
  return true;
}
void Subtract(Limbs* a, const Limbs& b) {
  uint64_t borrow = 0;
  for (size_t i = 0; i < kLimbs; ++i) {
    const uint64_t v = static_cast<uint64_t>((*a)[i]) - b[i] - borrow;
    (*a)[i] = static_cast<uint32_t>(v);
    // A negative difference wraps around in 64 bits and sets bit 32: 0 - 1 stores 0xFFFFFFFF and
    // borrows 1. The borrow out of the top limb is dropped, where it cancels the carry that
    // callers hold beyond 2048 bits.
    borrow = (v >> 32) & 1u;
  }
}

// Montgomery arithmetic modulo an odd n, R = 2^(32 * kLimbs).
class Modulus {
 public:
  explicit Modulus(const Limbs& n) : n_(n) {
    uint32_t inv = 1;
    // Newton's iteration for the inverse of n[0] modulo 2^32. For an odd n[0] the start value 1 is
    // right in one bit, and each round doubles that: 2, 4, 8, 16, 32.
    for (int i = 0; i < 5; ++i) inv *= 2u - n[0] * inv;
    n0_ = 0u - inv;
    r2_.assign(kLimbs, 0);
    r2_[0] = 1;
    // The value is below n before each doubling, so it is below 2n after it and one subtraction is
    // enough. The carry stands for bit 2048, which the limbs cannot hold.
    for (size_t i = 0; i < 2 * 32 * kLimbs; ++i) {  // 1 doubled to R^2 mod n
      uint32_t carry = 0;
      for (uint32_t& l : r2_) {
        const uint32_t top = l >> 31;
        l = l << 1 | carry;
        carry = top;
      }
      if (carry || GreaterOrEqual(r2_, n_)) Subtract(&r2_, n_);
    }
  }
  // Returns a * b / R mod n, adding one limb of b and dividing by 2^32 in each round. The product
  // a * b must be below n * R, which holds when either factor is below n.
  Limbs Mul(const Limbs& a, const Limbs& b) const {
    std::vector<uint64_t> t(kLimbs + 2, 0);
    for (size_t i = 0; i < kLimbs; ++i) {
      uint64_t c = 0;
      for (size_t j = 0; j < kLimbs; ++j) {
        // This cannot overflow: with each 32-bit part at its maximum the sum is exactly 2^64 - 1.
        const uint64_t v = t[j] + static_cast<uint64_t>(a[j]) * b[i] + c;
        t[j] = v & 0xFFFFFFFFu;
        c = v >> 32;
      }
      uint64_t v = t[kLimbs] + c;
      t[kLimbs] = v & 0xFFFFFFFFu;
      t[kLimbs + 1] = v >> 32;
      // m is chosen so that adding m * n makes the lowest limb zero. That limb can then be
      // dropped, and storing to t[j - 1] shifts the rest down by one limb.
      const uint32_t m = static_cast<uint32_t>(t[0]) * n0_;
      c = (t[0] + static_cast<uint64_t>(m) * n_[0]) >> 32;
      for (size_t j = 1; j < kLimbs; ++j) {
        v = t[j] + static_cast<uint64_t>(m) * n_[j] + c;
        t[j - 1] = v & 0xFFFFFFFFu;
        c = v >> 32;
      }
      v = t[kLimbs] + c;
      t[kLimbs - 1] = v & 0xFFFFFFFFu;
      t[kLimbs] = t[kLimbs + 1] + (v >> 32);
    }
    Limbs out(kLimbs);
    for (size_t i = 0; i < kLimbs; ++i) out[i] = static_cast<uint32_t>(t[i]);
    if (t[kLimbs] != 0 || GreaterOrEqual(out, n_)) Subtract(&out, n_);
    return out;
  }
  // Square and multiply from the top bit down. acc starts as 1 in Montgomery form, so the leading
  // zero bits of e leave it unchanged; the last Mul by plain one takes the factor R out again.
  Limbs Pow(const Limbs& x, const Limbs& e) const {
    Limbs one(kLimbs, 0);
    one[0] = 1;
    const Limbs xm = Mul(x, r2_);
    Limbs acc = Mul(one, r2_);
    for (size_t bit = 32 * kLimbs; bit-- > 0;) {
      acc = Mul(acc, acc);
      if ((e[bit / 32] >> (bit % 32)) & 1u) acc = Mul(acc, xm);
    }
    return Mul(acc, one);
  }

 private:
  Limbs n_, r2_;
  uint32_t n0_ = 0;
};

// Writes 32 bytes to `out`. It uses the default platform and not the one in force, so a crypto
// service installed by a test has no part in signing.
bool Sha256(const uint8_t* data, size_t size, uint8_t* out) {
  std::unique_ptr<kfp::Sha256> h;
  size_t got = 0;
  return kfp::DefaultPlatform().crypto->OpenSha256(&h).ok() && h->Update(data, size).ok() &&
         h->Finish(out, 32, &got).ok() && got == 32;
}

}  // namespace

bool SignPackageDigest(const std::string& pem, const uint8_t* digest, uint8_t* signature,
                       std::string* why) {
  // Runs sign the same packages again and again: each is signed once.
  static std::mutex lock;
  static std::map<std::string, Bytes> made;
  // The digest part has a fixed length, so two different pairs of key and digest cannot form the
  // same id.
  const std::string id = pem + std::string(reinterpret_cast<const char*>(digest), 32);
  {
    std::lock_guard<std::mutex> hold(lock);
    auto it = made.find(id);
    if (it != made.end()) {
      std::memcpy(signature, it->second.data(), kModulusBytes);
      return true;
    }
  }
  Bytes der;
  Limbs n, d;
  if (!Base64Pem(pem, &der) || !ParseKey(der, &n, &d)) {
    if (why) *why = "the package key is no 2048-bit PKCS #8 RSA key";
    return false;
  }
  // EMSA-PSS encoding, emBits = 2047, so the encoded message is below n.
  const size_t hash = 32, db_size = kModulusBytes - hash - 1;
  // The hashed block is 8 zero bytes, the digest and the salt, 48 bytes in all.
  uint8_t m[8 + 32 + kSaltBytes] = {};
  std::memcpy(m + 8, digest, hash);
  uint8_t* salt = m + 8 + hash;
  // The salt is derived from the digest instead of drawn at random, so equal input gives an equal
  // signature in each run.
  for (size_t i = 0; i < kSaltBytes; ++i) salt[i] = static_cast<uint8_t>(digest[i] ^ (0x5A + i));
  uint8_t h[32];
  if (!Sha256(m, sizeof m, h)) {
    if (why) *why = "no SHA-256";
    return false;
  }
  Bytes db(db_size, 0);
  // With db_size = 256 - 32 - 1 = 223, bytes 0 to 213 are zero, the 0x01 marker is at 214 and the
  // salt fills 215 to 222.
  db[db_size - kSaltBytes - 1] = 0x01;
  std::memcpy(&db[db_size - kSaltBytes], salt, kSaltBytes);
  // The 223 bytes take seven hash blocks, the last one cut to 31 bytes. The counter follows the
  // hash as four bytes, highest first.
  for (uint32_t counter = 0, at = 0; at < db_size; ++counter) {  // MGF1
    uint8_t seed[32 + 4];
    std::memcpy(seed, h, hash);
    for (int i = 0; i < 4; ++i) seed[hash + i] = static_cast<uint8_t>(counter >> (24 - 8 * i));
    uint8_t mask[32];
    if (!Sha256(seed, sizeof seed, mask)) return false;
    for (size_t i = 0; i < hash && at < db_size; ++i) db[at++] ^= mask[i];
  }
  // This has to come after the masking, which can set the top bit again.
  db[0] &= 0x7F;
  Bytes em(kModulusBytes);
  std::memcpy(em.data(), db.data(), db_size);
  std::memcpy(em.data() + db_size, h, hash);
  em[kModulusBytes - 1] = 0xBC;
  const Limbs s = Modulus(n).Pow(FromBigEndian(em.data(), em.size()), d);
  for (size_t i = 0; i < kModulusBytes; ++i)
    signature[kModulusBytes - 1 - i] = static_cast<uint8_t>(s[i / 4] >> (8 * (i % 4)));
  // The lock is not held during the arithmetic, so two threads may sign the same digest at once.
  // Both arrive at the same bytes, and the second store changes nothing.
  std::lock_guard<std::mutex> hold(lock);
  made[id].assign(signature, signature + kModulusBytes);
  return true;
}

}  // namespace kfptest
