#include "pss_signer.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kfppub {
namespace {

using Bytes = std::vector<uint8_t>;

// 64-bit limbs where the compiler has a 128-bit product, else 32-bit.
#if defined(__SIZEOF_INT128__)
using Limb = uint64_t;
__extension__ typedef unsigned __int128 Wide;
#else
using Limb = uint32_t;
using Wide = uint64_t;
#endif
using Limbs = std::vector<Limb>;  // little-endian
constexpr unsigned kLimbBits = 8 * sizeof(Limb);
constexpr size_t kLimbBytes = sizeof(Limb);

constexpr size_t kHash = 32;
constexpr size_t kMaxLimbs = 512 / kLimbBytes;  // a 4096-bit modulus

// ---- SHA-256 ----------------------------------------------------------------

class Sha256 {
 public:
  void Update(const uint8_t* p, size_t n) {
    total_ += n;
    while (n > 0) {
      const size_t take = std::min(n, sizeof block_ - fill_);
      std::memcpy(block_ + fill_, p, take);
      fill_ += take;
      p += take;
      n -= take;
      if (fill_ == sizeof block_) {
        Block();
        fill_ = 0;
      }
    }
  }
  void Finish(uint8_t* out) {
    const uint64_t bits = total_ * 8;
    const uint8_t one = 0x80, zero = 0;
    Update(&one, 1);
    while (fill_ != 56) Update(&zero, 1);
    uint8_t length[8];
    for (int i = 0; i < 8; ++i) length[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    Update(length, 8);
    for (int i = 0; i < 32; ++i) out[i] = static_cast<uint8_t>(h_[i / 4] >> (24 - 8 * (i % 4)));
  }

 private:
  static uint32_t Rot(uint32_t x, int n) { return x >> n | x << (32 - n); }
  void Block() {
    static const uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
        0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
        0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
        0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
        0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
        0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
        0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
        0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
        0xc67178f2};
    uint32_t w[64];
    for (int i = 0; i < 16; ++i)
      w[i] = static_cast<uint32_t>(block_[4 * i]) << 24 |
             static_cast<uint32_t>(block_[4 * i + 1]) << 16 |
             static_cast<uint32_t>(block_[4 * i + 2]) << 8 | block_[4 * i + 3];
    for (int i = 16; i < 64; ++i) {
      const uint32_t s0 = Rot(w[i - 15], 7) ^ Rot(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const uint32_t s1 = Rot(w[i - 2], 17) ^ Rot(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t v[8];
    std::memcpy(v, h_, sizeof v);
    for (int i = 0; i < 64; ++i) {
      const uint32_t s1 = Rot(v[4], 6) ^ Rot(v[4], 11) ^ Rot(v[4], 25);
      const uint32_t ch = (v[4] & v[5]) ^ (~v[4] & v[6]);
      const uint32_t t1 = v[7] + s1 + ch + k[i] + w[i];
      const uint32_t s0 = Rot(v[0], 2) ^ Rot(v[0], 13) ^ Rot(v[0], 22);
      const uint32_t maj = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
      std::memmove(v + 1, v, 7 * sizeof v[0]);
      v[4] += t1;
      v[0] = t1 + s0 + maj;
    }
    for (int i = 0; i < 8; ++i) h_[i] += v[i];
  }

  uint32_t h_[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                    0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  uint8_t block_[64] = {};
  size_t fill_ = 0;
  uint64_t total_ = 0;
};

// ---- Arithmetic on limbs; nothing below branches on or indexes by a
// secret value ------------------------------------------------------------------

Limb Mask(Limb bit) { return Limb(0) - bit; }  // 0 or 1 to none or all bits
Limb Equal(Limb a, Limb b) {
  const Limb x = a ^ b;
  return ((x | (Limb(0) - x)) >> (kLimbBits - 1)) ^ 1u;
}

// out = a - b over k limbs; the borrow out (0 or 1).
Limb Subtract(const Limb* a, const Limb* b, size_t k, Limb* out) {
  Wide borrow = 0;
  for (size_t i = 0; i < k; ++i) {
    const Wide v = static_cast<Wide>(a[i]) - b[i] - borrow;
    out[i] = static_cast<Limb>(v);
    borrow = (v >> kLimbBits) & 1u;
  }
  return static_cast<Limb>(borrow);
}
// dst = src where mask is all bits.
void Select(Limb* dst, const Limb* src, size_t k, Limb mask) {
  for (size_t i = 0; i < k; ++i) dst[i] ^= (dst[i] ^ src[i]) & mask;
}
// t (k limbs and a top limb of 0 or 1, below 2m) less m when it is m or more.
void Reduce2m(Limb* t, Limb top, const Limb* m, size_t k) {
  Limb d[kMaxLimbs];
  const Limb borrow = Subtract(t, m, k, d);
  Select(t, d, k, Mask(top | (borrow ^ 1u)));
}

Limbs FromBigEndian(const uint8_t* p, size_t n, size_t k) {
  Limbs out(k, 0);
  for (size_t i = 0; i < n && i < kLimbBytes * k; ++i)
    out[i / kLimbBytes] |= static_cast<Limb>(p[n - 1 - i]) << (8 * (i % kLimbBytes));
  return out;
}

// Montgomery arithmetic modulo an odd m of k limbs, R = 2^(kLimbBits k).
class Modulus {
 public:
  explicit Modulus(const Limbs& m) : m_(m), k_(m.size()) {
    Limb inv = 1;  // m[0] * inv = 1 modulo 2^bits, the correct bits doubling each step
    for (unsigned bits = 1; bits < kLimbBits; bits *= 2) inv *= Limb(2) - m[0] * inv;
    n0_ = Limb(0) - inv;
    r2_.assign(k_, 0);
    r2_[0] = 1;
    for (size_t i = 0; i < 2 * kLimbBits * k_; ++i) {  // 1 doubled to R^2 mod m
      Limb carry = 0;
      for (Limb& l : r2_) {
        const Limb top = l >> (kLimbBits - 1);
        l = l << 1 | carry;
        carry = top;
      }
      Reduce2m(r2_.data(), carry, m_.data(), k_);
    }
    one_.assign(k_, 0);
    one_[0] = 1;
  }
  size_t limbs() const { return k_; }
  const Limbs& value() const { return m_; }

  // out = a * b / R mod m, for a and b below m; out may be a or b.
  void Mul(const Limb* a, const Limb* b, Limb* out) const {
    Limb t[kMaxLimbs + 2] = {};
    const size_t k = k_;
    const Limb* m = m_.data();
    for (size_t i = 0; i < k; ++i) {
      Wide c = 0;
      for (size_t j = 0; j < k; ++j) {
        const Wide v = t[j] + static_cast<Wide>(a[j]) * b[i] + c;
        t[j] = static_cast<Limb>(v);
        c = v >> kLimbBits;
      }
      Wide v = t[k] + c;
      t[k] = static_cast<Limb>(v);
      t[k + 1] = static_cast<Limb>(v >> kLimbBits);
      const Limb u = t[0] * n0_;
      c = (t[0] + static_cast<Wide>(u) * m[0]) >> kLimbBits;
      for (size_t j = 1; j < k; ++j) {
        v = t[j] + static_cast<Wide>(u) * m[j] + c;
        t[j - 1] = static_cast<Limb>(v);
        c = v >> kLimbBits;
      }
      v = t[k] + c;
      t[k - 1] = static_cast<Limb>(v);
      t[k] = t[k + 1] + static_cast<Limb>(v >> kLimbBits);
    }
    Reduce2m(t, t[k], m, k);
    std::memcpy(out, t, k * sizeof t[0]);
  }
  // x mod m for x of up to 2k limbs below m * R.
  Limbs Reduce(const Limbs& x) const {
    const size_t k = k_;
    std::vector<Limb> t(2 * k + 1, 0);
    std::copy(x.begin(), x.begin() + static_cast<long>(std::min(x.size(), 2 * k)), t.begin());
    for (size_t i = 0; i < k; ++i) {
      const Limb u = t[i] * n0_;
      Wide c = 0;
      for (size_t j = 0; j < k; ++j) {
        const Wide v = t[i + j] + static_cast<Wide>(u) * m_[j] + c;
        t[i + j] = static_cast<Limb>(v);
        c = v >> kLimbBits;
      }
      for (size_t j = i + k; j <= 2 * k; ++j) {  // the whole way: no early end
        const Wide v = t[j] + c;
        t[j] = static_cast<Limb>(v);
        c = v >> kLimbBits;
      }
    }
    Limbs out(t.begin() + static_cast<long>(k), t.begin() + static_cast<long>(2 * k));
    Reduce2m(out.data(), t[2 * k], m_.data(), k);
    Mul(out.data(), r2_.data(), out.data());  // x / R * R^2 / R
    return out;
  }
  // a * b mod m, for a and b below m.
  Limbs MulMod(const Limbs& a, const Limbs& b) const {
    Limbs out(k_);
    Mul(a.data(), b.data(), out.data());
    Mul(out.data(), r2_.data(), out.data());
    return out;
  }
  // x^e mod m for x below m and a secret e of up to k limbs: the same
  // squarings, products and table reads whatever e is.
  Limbs PowSecret(const Limbs& x, const Limbs& e) const {
    const size_t k = k_;
    std::vector<Limb> table(16 * k);
    Mul(one_.data(), r2_.data(), &table[0]);  // R mod m
    Mul(x.data(), r2_.data(), &table[k]);
    for (size_t i = 2; i < 16; ++i) Mul(&table[(i - 1) * k], &table[k], &table[i * k]);
    Limbs acc(table.begin(), table.begin() + static_cast<long>(k)), pick(k);
    for (size_t bit = kLimbBits * k; bit >= 4; bit -= 4) {
      for (int s = 0; s < 4; ++s) Mul(acc.data(), acc.data(), acc.data());
      const size_t at = bit - 4;
      const Limb window =
          at / kLimbBits < e.size() ? (e[at / kLimbBits] >> (at % kLimbBits)) & 15u : 0u;
      std::fill(pick.begin(), pick.end(), 0u);
      for (Limb i = 0; i < 16; ++i) {
        const Limb mask = Mask(Equal(i, window));
        for (size_t j = 0; j < k; ++j) pick[j] |= table[i * k + j] & mask;
      }
      Mul(acc.data(), pick.data(), acc.data());
    }
    Mul(acc.data(), one_.data(), acc.data());
    return acc;
  }
  // x^e mod m for a public e.
  Limbs PowPublic(const Limbs& x, const Limbs& e) const {
    Limbs base(k_), acc(k_);
    Mul(x.data(), r2_.data(), base.data());
    Mul(one_.data(), r2_.data(), acc.data());
    for (size_t bit = kLimbBits * e.size(); bit-- > 0;) {
      Mul(acc.data(), acc.data(), acc.data());
      if ((e[bit / kLimbBits] >> (bit % kLimbBits)) & 1u) Mul(acc.data(), base.data(), acc.data());
    }
    Mul(acc.data(), one_.data(), acc.data());
    return acc;
  }

 private:
  Limbs m_;
  size_t k_;
  Limb n0_ = 0;
  Limbs r2_, one_;
};

// a * b, both k limbs, into 2k limbs.
Limbs Product(const Limbs& a, const Limbs& b) {
  Limbs out(a.size() + b.size(), 0);
  for (size_t i = 0; i < b.size(); ++i) {
    Wide c = 0;
    for (size_t j = 0; j < a.size(); ++j) {
      const Wide v = out[i + j] + static_cast<Wide>(a[j]) * b[i] + c;
      out[i + j] = static_cast<Limb>(v);
      c = v >> kLimbBits;
    }
    out[i + a.size()] = static_cast<Limb>(c);
  }
  return out;
}

// a == b as numbers, whatever their limb counts.
bool Same(const Limbs& a, const Limbs& b) {
  Limb diff = 0;
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i)
    diff |= (i < a.size() ? a[i] : 0u) ^ (i < b.size() ? b[i] : 0u);
  return diff == 0;
}
// a < b as numbers of k limbs.
bool Less(const Limbs& a, const Limbs& b, size_t k) {
  Limbs pa(a), pb(b), d(k);
  pa.resize(std::max(k, pa.size()), 0);
  pb.resize(std::max(k, pb.size()), 0);
  return Subtract(pa.data(), pb.data(), k, d.data()) == 1;
}

// ---- The key ------------------------------------------------------------------

bool Base64Pem(const std::string& pem, Bytes* out) {
  const size_t begin = pem.find("-----BEGIN PRIVATE KEY-----");
  const size_t end = pem.find("-----END PRIVATE KEY-----");
  if (begin == std::string::npos || end == std::string::npos || end < begin) return false;
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = pem.find('\n', begin); i < end; ++i) {
    const char c = pem[i];
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else if (c == '=' || c == '\n' || c == '\r' || c == ' ' || c == '\t') continue;
    else return false;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out->push_back(static_cast<uint8_t>(acc >> bits));
    }
  }
  return !out->empty();
}

// One DER element at *at: its tag and content; *at moves past it.
bool Der(const Bytes& d, size_t* at, uint8_t tag, size_t* begin, size_t* size) {
  if (*at + 2 > d.size() || d[*at] != tag) return false;
  size_t len = d[*at + 1], p = *at + 2;
  if (len & 0x80) {
    const size_t n = len & 0x7F;
    if (n == 0 || n > 3 || p + n > d.size()) return false;
    len = 0;
    for (size_t i = 0; i < n; ++i) len = len << 8 | d[p++];
  }
  if (len > d.size() - p) return false;
  *begin = p;
  *size = len;
  *at = p + len;
  return true;
}

// A non-negative DER INTEGER without its leading zeros.
bool Integer(const Bytes& d, size_t* at, Bytes* value) {
  size_t b, s;
  if (!Der(d, at, 0x02, &b, &s) || s == 0 || (d[b] & 0x80)) return false;
  while (s > 0 && d[b] == 0) ++b, --s;
  value->assign(d.begin() + static_cast<long>(b), d.begin() + static_cast<long>(b + s));
  return true;
}

}  // namespace

struct PssSigner::Key {
  size_t bytes = 0;  // of the modulus
  Limbs n, e, dp, dq, qinv;
  std::unique_ptr<Modulus> mn, mp, mq;
};

PssSigner::PssSigner() = default;
PssSigner::~PssSigner() = default;

size_t PssSigner::size() const { return key_ ? key_->bytes : 0; }

bool PssSigner::Load(const std::string& pem, std::string* why) {
  key_.reset();
  auto fail = [why](const char* reason) {
    if (why) *why = reason;
    return false;
  };
  Bytes der;
  if (!Base64Pem(pem, &der)) return fail("no PEM private key");
  static const uint8_t kRsaOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
  size_t at = 0, b, s;
  Bytes version;
  if (!Der(der, &at, 0x30, &b, &s)) return fail("no PKCS #8 key");
  at = b;
  if (!Integer(der, &at, &version) || !version.empty() || !Der(der, &at, 0x30, &b, &s))
    return fail("no PKCS #8 key");
  size_t oid = b, oid_size;
  if (!Der(der, &oid, 0x06, &b, &oid_size) || oid_size != sizeof kRsaOid ||
      std::memcmp(&der[b], kRsaOid, sizeof kRsaOid) != 0)
    return fail("not an RSA key");
  if (!Der(der, &at, 0x04, &b, &s)) return fail("no PKCS #8 key");
  at = b;
  if (!Der(der, &at, 0x30, &b, &s)) return fail("no RSA private key");
  at = b;
  Bytes v[9];  // version, n, e, d, p, q, dp, dq, qinv
  for (Bytes& x : v)
    if (!Integer(der, &at, &x)) return fail("no RSA private key");
  if (!v[0].empty()) return fail("not a two-prime RSA key");
  const size_t bytes = v[1].size();
  if (bytes < 128 || bytes > kLimbBytes * kMaxLimbs || (v[1][0] & 0x80) == 0)
    return fail("the modulus is not of 1024 to 4096 bits in whole bytes");
  auto limbs = [](size_t n) { return (n + kLimbBytes - 1) / kLimbBytes; };
  const size_t kn = limbs(bytes);
  const size_t kp = std::max(limbs(v[4].size()), limbs(v[5].size()));
  for (int i : {4, 5})
    if (v[i].empty() || (v[i].back() & 1) == 0) return fail("a prime is even");
  for (int i : {2, 6, 7, 8})
    if (v[i].empty() || v[i].size() > kLimbBytes * kp) return fail("malformed key parts");
  std::unique_ptr<Key> key(new Key);
  key->bytes = bytes;
  key->n = FromBigEndian(v[1].data(), v[1].size(), kn);
  key->e = FromBigEndian(v[2].data(), v[2].size(), limbs(v[2].size()));
  const Limbs p = FromBigEndian(v[4].data(), v[4].size(), kp);
  const Limbs q = FromBigEndian(v[5].data(), v[5].size(), kp);
  key->dp = FromBigEndian(v[6].data(), v[6].size(), kp);
  key->dq = FromBigEndian(v[7].data(), v[7].size(), kp);
  key->qinv = FromBigEndian(v[8].data(), v[8].size(), kp);
  if (2 * kp < kn || !Same(Product(p, q), key->n)) return fail("the primes are not the modulus's");
  if (!Less(key->qinv, p, kp) || (key->e[0] & 1) == 0) return fail("malformed key parts");
  key->mn.reset(new Modulus(key->n));
  key->mp.reset(new Modulus(p));
  key->mq.reset(new Modulus(q));
  key_ = std::move(key);
  return true;
}

bool PssSigner::Sign(const uint8_t* digest, const uint8_t* salt, size_t salt_size,
                     uint8_t* signature) const {
  if (!key_) return false;
  const Key& key = *key_;
  const size_t em_size = key.bytes;  // the modulus's top bit is set: emBits = 8 * bytes - 1
  if (em_size < kHash + salt_size + 2) return false;
  // EMSA-PSS: H = SHA-256(8 zero bytes, digest, salt); DB = zeros, 0x01,
  // salt, masked with MGF1(H); EM = DB, H, 0xBC.
  uint8_t h[kHash];
  {
    const uint8_t zeros[8] = {};
    Sha256 sha;
    sha.Update(zeros, sizeof zeros);
    sha.Update(digest, kHash);
    sha.Update(salt, salt_size);
    sha.Finish(h);
  }
  const size_t db_size = em_size - kHash - 1;
  Bytes em(em_size, 0);
  em[db_size - salt_size - 1] = 0x01;
  std::memcpy(&em[db_size - salt_size], salt, salt_size);
  for (uint32_t counter = 0, at = 0; at < db_size; ++counter) {
    uint8_t c[4];
    for (int i = 0; i < 4; ++i) c[i] = static_cast<uint8_t>(counter >> (24 - 8 * i));
    uint8_t mask[kHash];
    Sha256 sha;
    sha.Update(h, kHash);
    sha.Update(c, 4);
    sha.Finish(mask);
    for (size_t i = 0; i < kHash && at < db_size; ++i) em[at++] ^= mask[i];
  }
  em[0] &= 0x7F;
  std::memcpy(&em[db_size], h, kHash);
  em[em_size - 1] = 0xBC;

  // The private operation by the Chinese remainder theorem (Garner).
  const Modulus& mp = *key.mp;
  const Modulus& mq = *key.mq;
  const size_t k = mp.limbs();
  const Limbs m = FromBigEndian(em.data(), em.size(), key.n.size());
  const Limbs m1 = mp.PowSecret(mp.Reduce(m), key.dp);
  const Limbs m2 = mq.PowSecret(mq.Reduce(m), key.dq);
  Limbs diff(k);
  const Limb borrow = Subtract(m1.data(), mp.Reduce(m2).data(), k, diff.data());
  Wide carry = 0;
  for (size_t i = 0; i < k; ++i) {  // plus p when negative
    const Wide v = static_cast<Wide>(diff[i]) + (mp.value()[i] & Mask(borrow)) + carry;
    diff[i] = static_cast<Limb>(v);
    carry = v >> kLimbBits;
  }
  Limbs sig = Product(mp.MulMod(diff, key.qinv), mq.value());
  carry = 0;
  for (size_t i = 0; i < sig.size(); ++i) {
    const Wide v = static_cast<Wide>(sig[i]) + (i < k ? m2[i] : Limb(0)) + carry;
    sig[i] = static_cast<Limb>(v);
    carry = v >> kLimbBits;
  }
  // Handed out only when the public key gets the message back from it.
  const size_t kn = key.n.size();
  for (size_t i = kn; i < sig.size(); ++i)
    if (sig[i] != 0) return false;
  sig.resize(kn);
  if (!Less(sig, key.n, kn) || !Same(key.mn->PowPublic(sig, key.e), m)) return false;
  for (size_t i = 0; i < key.bytes; ++i)
    signature[key.bytes - 1 - i] =
        static_cast<uint8_t>(sig[i / kLimbBytes] >> (8 * (i % kLimbBytes)));
  return true;
}

void PssSha256(const uint8_t* data, size_t size, uint8_t* out) {
  Sha256 sha;
  sha.Update(data, size);
  sha.Finish(out);
}

}  // namespace kfppub
