#include "publish.h"
#include "pss_signer.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace kfppub {
namespace {

// Create writes and Load reads these names inside the maker's folder. The index key is number 0
// and the package key number 1 wherever a key index is used.
constexpr const char* kIndexKeyFile = "index-key.pem";
constexpr const char* kPackageKeyFile = "package-key.pem";
constexpr const char* kSettingsFile = "kfpsettings.ini";

std::string SslError(const char* what) {
  char buf[256];
  // This takes the oldest queued error. The queue is then emptied so that leftovers cannot turn up
  // in the message for a later failure.
  ERR_error_string_n(ERR_get_error(), buf, sizeof(buf));
  ERR_clear_error();
  return std::string(what) + ": " + buf;
}

// Random text of `n` letters and digits (unbiased).
bool RandomText(size_t n, std::string* out) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  out->clear();
  while (out->size() < n) {
    unsigned char b[64];
    if (RAND_bytes(b, sizeof(b)) != 1) return false;
    for (unsigned char c : b) {
      if (c >= 248) continue;  // 248 = 4 * 62
      out->push_back(kAlphabet[c % 62]);
      if (out->size() == n) break;
    }
  }
  return true;
}

std::string Base64(const Bytes& data) {
  // Every started group of 3 bytes becomes 4 characters, and EVP_EncodeBlock also writes a closing
  // zero byte, hence the + 1. A 294-byte public key needs 4 * 98 = 392 characters, and the resize
  // cuts the zero off again.
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                          reinterpret_cast<const unsigned char*>(data.data()),
                          static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

Bytes DerPublicKey(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  // With a null `der`, OpenSSL allocates the buffer itself. It has to go back through OPENSSL_free
  // once the bytes are copied.
  int n = i2d_PUBKEY(key, &der);
  if (n <= 0) return Bytes();
  Bytes out(reinterpret_cast<char*>(der), static_cast<size_t>(n));
  OPENSSL_free(der);
  return out;
}

// The PKCS #8 PEM text of a private key.
bool PrivateKeyPem(EVP_PKEY* key, std::string* pem) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr) return false;
  bool ok = PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  char* p = nullptr;
  long n = BIO_get_mem_data(bio, &p);
  ok = ok && n > 0;
  if (ok) pem->assign(p, static_cast<size_t>(n));
  BIO_free(bio);
  return ok;
}

EVP_PKEY* ReadPrivateKey(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return nullptr;
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return key;
}

// The value of `key` in an INI text (first match, surrounding blanks cut).
std::string IniValue(const std::string& text, const std::string& key) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Create ends its lines with \r\n and getline removes only the \n. With the \r left on, a
    // 32-character key would count as 33 and Load would reject it.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Only the first '=' splits the line, so the '=' padding at the end of a Base64 value is kept.
    // Lines without one, such as section headings, are skipped.
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string k = line.substr(0, eq);
    while (!k.empty() && (k.back() == ' ' || k.back() == '\t')) k.pop_back();
    while (!k.empty() && (k.front() == ' ' || k.front() == '\t')) k.erase(0, 1);
    if (k != key) continue;
    std::string v = line.substr(eq + 1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.erase(0, 1);
    return v;
  }
  // A missing key looks the same as an empty value. Load catches both through its length checks.
  return std::string();
}

// The low byte goes first: 0x0102 is appended as 02 01. The zip records and the signed container
// both rely on this order.
void PutLe16(Bytes* b, uint16_t v) {
  b->push_back(static_cast<char>(v & 0xFF));
  b->push_back(static_cast<char>(v >> 8));
}
void PutLe32(Bytes* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The 256 modulus bytes of a DER public key (after the integer's zero).
Bytes ModulusOf(const Bytes& der) {
  // RSA-2048 SubjectPublicKeyInfo: the modulus integer starts at 28
  // (02 82 01 01 00 ...).
  if (der.size() != 294 || static_cast<unsigned char>(der[28]) != 0x02) return Bytes();
  // The five bytes 02 82 01 01 00 at 28 put the modulus at 33. It ends at 289, and the last 5 of
  // the 294 bytes hold the public exponent. Other key sizes have a different length and give an
  // empty result.
  return der.substr(33, 256);
}

}  // namespace

struct Maker::Keys {
  EVP_PKEY* key[2] = {nullptr, nullptr};
  PssSigner signer[2];
  ~Keys() {
    EVP_PKEY_free(key[0]);
    EVP_PKEY_free(key[1]);
  }
};

Maker::Maker() : keys_(new Keys) {}
Maker::~Maker() = default;

bool Maker::Create(const std::string& folder, const Deployment& d, std::string* error) {
  if (!MakeDirs(folder)) {
    *error = "cannot create " + folder;
    return false;
  }
  std::string pem[2];
  for (int i = 0; i < 2; ++i) {
    EVP_PKEY_free(keys_->key[i]);
    keys_->key[i] = EVP_RSA_gen(2048);
    if (keys_->key[i] == nullptr) {
      *error = SslError("RSA key generation");
      return false;
    }
    std::string why;
    if (!PrivateKeyPem(keys_->key[i], &pem[i]) || !keys_->signer[i].Load(pem[i], &why)) {
      *error = "the new key cannot sign: " + why;
      return false;
    }
  }
  if (!RandomText(32, &index_key_) || !RandomText(32, &feedback_key_) ||
      !RandomText(16, &vector_)) {
    *error = SslError("random text");
    return false;
  }
  std::string s;
  s += "; kfpcore deployment settings, written by kfp-publish. Keep this file\r\n";
  s += "; beside the library; it holds the cipher keys.\r\n";
  s += "[Deployment]\r\n";
  s += "HttpBase=" + d.http_base + "\r\n";
  s += "HttpsBase=" + d.https_base + "\r\n";
  s += "IndexPublicKey=" + Base64(PublicKey(0)) + "\r\n";
  s += "PackagePublicKey=" + Base64(PublicKey(1)) + "\r\n";
  s += "IndexKey=" + index_key_ + "\r\n";
  s += "FeedbackKey=" + feedback_key_ + "\r\n";
  s += "Vector=" + vector_ + "\r\n";
  // Without an address no usage event is sent: the lines are left out.
  if (!d.analytics_address.empty()) s += "AnalyticsAddress=" + d.analytics_address + "\r\n";
  if (!d.tracking_id.empty()) s += "TrackingId=" + d.tracking_id + "\r\n";
  settings_text_ = s;
  if (!WriteFile(folder + "/" + kIndexKeyFile, pem[0], 0600) ||
      !WriteFile(folder + "/" + kPackageKeyFile, pem[1], 0600) ||
      !WriteFile(folder + "/" + kSettingsFile, s, 0600)) {
    *error = "cannot write the maker folder " + folder;
    return false;
  }
  return true;
}

bool Maker::Load(const std::string& folder, std::string* error) {
  const char* files[2] = {kIndexKeyFile, kPackageKeyFile};
  for (int i = 0; i < 2; ++i) {
    EVP_PKEY_free(keys_->key[i]);
    keys_->key[i] = nullptr;
    std::string pem, why;
    if (ReadFile(folder + "/" + files[i], &pem)) keys_->key[i] = ReadPrivateKey(pem);
    if (keys_->key[i] == nullptr) {
      *error = "cannot read " + folder + "/" + files[i];
      return false;
    }
    if (!keys_->signer[i].Load(pem, &why)) {
      *error = folder + "/" + files[i] + ": " + why;
      return false;
    }
  }
  if (!ReadFile(folder + "/" + kSettingsFile, &settings_text_)) {
    *error = "cannot read " + folder + "/" + kSettingsFile;
    return false;
  }
  index_key_ = IniValue(settings_text_, "IndexKey");
  feedback_key_ = IniValue(settings_text_, "FeedbackKey");
  vector_ = IniValue(settings_text_, "Vector");
  if (index_key_.size() != 32 || feedback_key_.size() != 32 || vector_.size() != 16) {
    *error = "malformed cipher settings in " + folder + "/" + kSettingsFile;
    return false;
  }
  return true;
}

Bytes Maker::PublicKey(int index) const {
  if (index < 0 || index > 1 || keys_->key[index] == nullptr) return Bytes();
  return DerPublicKey(keys_->key[index]);
}

bool Maker::SignDigest(int key_index, const Bytes& digest, Bytes* signature) const {
  if (key_index < 0 || key_index > 1 || keys_->signer[key_index].size() != 256 ||
      digest.size() != 32)
    return false;
  unsigned char salt[8];
  if (RAND_bytes(salt, sizeof salt) != 1) return false;
  signature->assign(256, '\0');
  return keys_->signer[key_index].Sign(reinterpret_cast<const uint8_t*>(digest.data()), salt,
                                       sizeof salt, reinterpret_cast<uint8_t*>(&(*signature)[0]));
}

Bytes Sha256(const Bytes& data) {
  unsigned char md[32];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
  return Bytes(reinterpret_cast<char*>(md), n);
}

std::string Hex(const Bytes& data, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  // The loop variable is unsigned because a plain char may be negative and would index outside the
  // table. Byte 0xAF gives digits 10 and 15, which is "AF" in upper case.
  for (unsigned char c : data) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

bool MakeSignedContainer(const Maker& maker, const Bytes& payload, Bytes* container, int key_index,
                         uint16_t header_size) {
  if (header_size < 544) return false;
  Bytes modulus = ModulusOf(maker.PublicKey(key_index));
  Bytes signature;
  if (modulus.size() != 256 || !maker.SignDigest(key_index, Sha256(payload), &signature))
    return false;
  Bytes c;
  PutLe32(&c, 0x578198D7);
  c.append(12, '\0');
  PutLe16(&c, header_size);
  c.append(14, '\0');
  c += modulus;
  c += signature;
  c.append(header_size - c.size(), '\0');
  c += payload;
  *container = c;
  return true;
}

namespace {
bool Aes(bool encrypt, const std::string& key, const std::string& iv, const Bytes& in, Bytes* out) {
  if (key.size() < 32 || iv.size() < 16) return false;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return false;
  out->assign(in.size() + 16, '\0');
  int n1 = 0, n2 = 0;
  bool ok = EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr,
                              reinterpret_cast<const unsigned char*>(key.data()),
                              reinterpret_cast<const unsigned char*>(iv.data()), encrypt) == 1 &&
            EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(&(*out)[0]), &n1,
                             reinterpret_cast<const unsigned char*>(in.data()),
                             static_cast<int>(in.size())) == 1 &&
            EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(&(*out)[0]) + n1, &n2) == 1;
  EVP_CIPHER_CTX_free(ctx);
  out->resize(ok ? static_cast<size_t>(n1 + n2) : 0);
  return ok;
}
}  // namespace

bool AesEncrypt(const std::string& key, const std::string& iv, const Bytes& in, Bytes* out) {
  return Aes(true, key, iv, in, out);
}
bool AesDecrypt(const std::string& key, const std::string& iv, const Bytes& in, Bytes* out) {
  return Aes(false, key, iv, in, out);
}

void ZipWriter::Add(const std::string& name, const Bytes& data, bool deflate) {
  uint32_t crc =
      static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.data()),
                                  static_cast<uInt>(data.size())));
  Bytes packed = data;
  uint16_t method = 0;
  if (deflate) {
    z_stream z;
    memset(&z, 0, sizeof(z));
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    packed.assign(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(&packed[0]);
    z.avail_out = static_cast<uInt>(packed.size());
    ::deflate(&z, Z_FINISH);  // one call: the output buffer is deflateBound
    packed.resize(z.total_out);
    deflateEnd(&z);
    method = 8;
  }
  const uint32_t offset = static_cast<uint32_t>(body_.size());
  // Local header.
  PutLe32(&body_, 0x04034B50);
  PutLe16(&body_, 20);
  PutLe16(&body_, 0);
  PutLe16(&body_, method);
  PutLe16(&body_, 0);
  PutLe16(&body_, 0x21);
  PutLe32(&body_, crc);
  PutLe32(&body_, static_cast<uint32_t>(packed.size()));
  PutLe32(&body_, static_cast<uint32_t>(data.size()));
  PutLe16(&body_, static_cast<uint16_t>(name.size()));
  PutLe16(&body_, 0);
  body_ += name;
  body_ += packed;
  // Central header.
  PutLe32(&directory_, 0x02014B50);
  PutLe16(&directory_, 20);
  PutLe16(&directory_, 20);
  PutLe16(&directory_, 0);
  PutLe16(&directory_, method);
  PutLe16(&directory_, 0);
  PutLe16(&directory_, 0x21);
  PutLe32(&directory_, crc);
  PutLe32(&directory_, static_cast<uint32_t>(packed.size()));
  PutLe32(&directory_, static_cast<uint32_t>(data.size()));
  PutLe16(&directory_, static_cast<uint16_t>(name.size()));
  PutLe16(&directory_, 0);
  PutLe16(&directory_, 0);
  PutLe16(&directory_, 0);
  PutLe16(&directory_, 0);
  PutLe32(&directory_, (!name.empty() && name.back() == '/') ? 0x10 : 0x20);
  PutLe32(&directory_, offset);
  directory_ += name;
  ++count_;
}

void ZipWriter::AddFile(const std::string& name, const Bytes& data, bool deflate) {
  Add(name, data, deflate);
}

// The name has to end in a slash, as in "cfg/", because that alone marks the entry as a folder.
// The slash is not added here.
void ZipWriter::AddFolder(const std::string& name) { Add(name, Bytes(), false); }

// Works on a copy and leaves the collected parts unchanged, so it can be called again after more
// entries are added. The directory starts right after `body_`, which is why that size is written
// as its offset.
Bytes ZipWriter::Finish() {
  Bytes out = body_ + directory_;
  PutLe32(&out, 0x06054B50);
  PutLe16(&out, 0);
  PutLe16(&out, 0);
  PutLe16(&out, count_);
  PutLe16(&out, count_);
  PutLe32(&out, static_cast<uint32_t>(directory_.size()));
  PutLe32(&out, static_cast<uint32_t>(body_.size()));
  PutLe16(&out, 0);
  return out;
}

// A slash in a model name would otherwise be taken as a folder: "A1/B2" becomes "A1_B2". Index
// paths and the names inside the zips both use this form.
std::string FileModelName(const std::string& model) {
  std::string m = model;
  for (char& c : m)
    if (c == '/') c = '_';
  return m;
}

namespace {
// The order is sign, zip, encrypt, so a reader has to decrypt, unzip and then verify. Key 0 is the
// one whose public half the settings file lists as IndexPublicKey.
bool MakeWrapped(const Maker& maker, const Bytes& payload, const std::string& inner_name,
                 Bytes* dat) {
  Bytes container;
  if (!MakeSignedContainer(maker, payload, &container, 0)) return false;
  ZipWriter zip;
  zip.AddFile(inner_name, container);
  return AesEncrypt(maker.index_key(), maker.vector(), zip.Finish(), dat);
}
}  // namespace

bool MakeIndexFile(const Maker& maker, const Bytes& catalogue, const std::string& model,
                   Bytes* dat) {
  // The model only names the entry, for example "A1_B2.sign". It is not added to the signed
  // payload.
  return MakeWrapped(maker, catalogue, FileModelName(model) + ".sign", dat);
}

bool MakePreIndexFile(const Maker& maker, const Bytes& settings, const std::string& model,
                      Bytes* dat) {
  return MakeWrapped(maker, settings, FileModelName(model) + "_pre.sign", dat);
}

bool SignPackage(const Maker& maker, const Bytes& package, std::string* pack_sig) {
  Bytes signature;
  // Key 1 is used here, so the signature checks against PackagePublicKey and not against the index
  // key. The package itself is not changed.
  if (!maker.SignDigest(1, Sha256(package), &signature)) return false;
  *pack_sig = Hex(signature, true);
  return true;
}

// The position in `kLines` is the product line number, so the order must not change. Any other
// number gives an empty path, and PublishModel reports that as an error.
std::string IndexFolder(const std::string& root, const std::string& tree, int product_line) {
  static const char* kLines[3] = {"Notebook", "All-in-one PCs", "Desktop PC"};
  if (product_line < 0 || product_line > 2) return std::string();
  return root + "/pub/KELO/FleetPatch/" + tree + "/" + kLines[product_line] + "/";
}

std::string SettingsFolder(const std::string& root, const std::string& tree) {
  return root + "/pub/KELO/FleetPatch/Services/Notebook/Setting/" + tree + "/";
}

bool PublishModel(const Maker& maker, const std::string& root, const std::string& tree,
                  int product_line, const std::string& model, const Bytes& catalogue,
                  const Bytes& pre_index, std::string* error) {
  if (tree != "Release" && tree != "Debug") {
    *error = "the tree is Release or Debug";
    return false;
  }
  std::string folder = IndexFolder(root, tree, product_line);
  if (folder.empty() || !MakeDirs(folder)) {
    *error = "cannot create the index folder";
    return false;
  }
  Bytes dat;
  std::string m = FileModelName(model);
  if (!MakeIndexFile(maker, catalogue, model, &dat) || !WriteFile(folder + m + ".dat", dat)) {
    *error = "cannot write " + folder + m + ".dat";
    return false;
  }
  if (!pre_index.empty() && (!MakePreIndexFile(maker, pre_index, model, &dat) ||
                             !WriteFile(folder + m + "_pre.dat", dat))) {
    *error = "cannot write " + folder + m + "_pre.dat";
    return false;
  }
  return true;
}

bool DecodeFeedback(const Maker& maker, const Bytes& fbk, Bytes* plain) {
  // Feedback has its own key but shares the vector with the index files.
  return AesDecrypt(maker.feedback_key(), maker.vector(), fbk, plain);
}

bool ReadFile(const std::string& path, Bytes* data) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  // For an empty file this sets the fail state on `s`, not on `in`, so the function still returns
  // true with empty data.
  s << in.rdbuf();
  *data = s.str();
  return !in.bad();
}

bool WriteFile(const std::string& path, const Bytes& data, unsigned mode) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
  // fclose stands before `&& ok` so that the file is closed even after a short write. Its result
  // counts because buffered bytes may only reach the disk at this point.
  ok = fclose(f) == 0 && ok;
  // chmod sets the exact mode, whatever the process's umask or the mode of a file that was already
  // there.
  return ok && chmod(path.c_str(), mode) == 0;
}

bool MakeDirs(const std::string& path) {
  std::string p;
  // Runs one step past the end so that the last component is created too: "srv/pub" makes "srv" at
  // index 3 and "srv/pub" at index 7. A leading slash is skipped because `p` is still empty there,
  // and folders that already exist are accepted.
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      if (!p.empty() && mkdir(p.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    if (i < path.size()) p.push_back(path[i]);
  }
  return true;
}

}  // namespace kfppub

namespace kfppub {

Bytes StubProgram() {
  // The first 0x200 bytes hold the headers and the second 0x200 the code. Fields that are not set
  // below rely on the zero fill.
  Bytes pe(0x400, '\0');
  auto put16 = [&pe](size_t at, uint16_t v) {
    pe[at] = static_cast<char>(v & 0xFF);
    pe[at + 1] = static_cast<char>(v >> 8);
  };
  auto put32 = [&pe](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) pe[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  // DOS header: "MZ" and the offset of the PE header.
  pe[0] = 'M';
  pe[1] = 'Z';
  put32(0x3C, 0x40);
  // "PE\0\0" and the file header: i386, one section, a 32-bit optional header.
  const size_t h = 0x40;
  pe[h] = 'P';
  pe[h + 1] = 'E';
  put16(h + 4, 0x014C);
  put16(h + 6, 1);
  // The size of the optional header: 96 fixed bytes plus 16 directory entries of 8 bytes make 224,
  // or 0xE0. The section table's position and NumberOfRvaAndSizes below depend on the same figure.
  put16(h + 20, 0xE0);
  put16(h + 22, 0x0102);  // executable, 32-bit machine
  // Optional header (PE32).
  const size_t o = h + 24;
  put16(o + 0, 0x010B);
  put32(o + 4, 0x200);      // SizeOfCode
  // This equals the section's VirtualAddress, which is loaded from file offset 0x200, so execution
  // starts at the first code byte.
  put32(o + 16, 0x1000);    // AddressOfEntryPoint
  put32(o + 20, 0x1000);    // BaseOfCode
  put32(o + 24, 0x2000);    // BaseOfData
  put32(o + 28, 0x400000);  // ImageBase
  put32(o + 32, 0x1000);    // SectionAlignment
  put32(o + 36, 0x200);     // FileAlignment
  put16(o + 40, 4);         // OS version 4.0
  put16(o + 48, 4);         // subsystem version 4.0
  // One 0x1000 page for the headers and one for the section.
  put32(o + 56, 0x2000);    // SizeOfImage
  // The section table starts at 0x138 and its single 40-byte record ends at 0x160, which rounds up
  // to one FileAlignment unit.
  put32(o + 60, 0x200);     // SizeOfHeaders
  put16(o + 68, 3);         // console subsystem
  put32(o + 72, 0x100000);  // stack reserve
  put32(o + 76, 0x1000);    // stack commit
  put32(o + 80, 0x100000);  // heap reserve
  put32(o + 84, 0x1000);    // heap commit
  put32(o + 92, 16);        // NumberOfRvaAndSizes
  // Section table: .text, raw data at 0x200.
  const size_t s = o + 0xE0;
  memcpy(&pe[s], ".text", 5);
  put32(s + 8, 0x1000);   // VirtualSize
  put32(s + 12, 0x1000);  // VirtualAddress
  put32(s + 16, 0x200);   // SizeOfRawData
  put32(s + 20, 0x200);   // PointerToRawData
  // Marks the section as code that may be read and executed.
  put32(s + 36, 0x60000020);
  // xor eax, eax; ret
  pe[0x200] = static_cast<char>(0x31);
  pe[0x201] = static_cast<char>(0xC0);
  pe[0x202] = static_cast<char>(0xC3);
  return pe;
}

}  // namespace kfppub
