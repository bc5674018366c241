// The maker's publishing tool: keys and cipher settings, signed containers,
// index and pre-index files as the update server serves them, package
// signatures, the server tree and feedback files.
//
// Built on OpenSSL, zlib and its own signer (pss_signer.h) only,
// independently of the library, so that what it writes checks the
// library's reading of the same formats.
#ifndef KFP_TOOLS_KFP_PUBLISH_PUBLISH_H_
#define KFP_TOOLS_KFP_PUBLISH_PUBLISH_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kfppub {

using Bytes = std::string;

// Deployment addresses written into the library's settings file.
struct Deployment {
  std::string http_base = "http://updates.invalid/";
  std::string https_base = "https://secure-updates.invalid/";
  std::string analytics_address = "https://analytics.invalid/collect";
  std::string tracking_id = "UA-00000000-1";
};

// A maker folder: index-key.pem (key 0, signs index and pre-index),
// package-key.pem (key 1, signs packages), both private (mode 0600), and
// kfpsettings.ini, the library's settings file with the public keys, the
// index key, the feedback key and the vector.
class Maker {
 public:
  Maker();
  ~Maker();
  Maker(const Maker&) = delete;
  Maker& operator=(const Maker&) = delete;

  // New key pairs and cipher settings, written to `folder` (created).
  bool Create(const std::string& folder, const Deployment& deployment, std::string* error);
  bool Load(const std::string& folder, std::string* error);

  // The settings file's text as the library reads it.
  const std::string& settings_text() const { return settings_text_; }
  const std::string& index_key() const { return index_key_; }
  const std::string& feedback_key() const { return feedback_key_; }
  const std::string& vector() const { return vector_; }
  // DER SubjectPublicKeyInfo of key 0 or 1.
  Bytes PublicKey(int index) const;

  // RSASSA-PSS (SHA-256, salt 8, random) over a SHA-256 digest, 256 bytes.
  bool SignDigest(int key_index, const Bytes& digest, Bytes* signature) const;

 private:
  struct Keys;
  std::unique_ptr<Keys> keys_;
  std::string settings_text_;
  std::string index_key_, feedback_key_, vector_;
};

Bytes Sha256(const Bytes& data);
std::string Hex(const Bytes& data, bool upper);

// A signed container with key `key_index` (0 for index and pre-index) and a
// header of `header_size` bytes (at least 544).
bool MakeSignedContainer(const Maker& maker, const Bytes& payload, Bytes* container,
                         int key_index = 0, uint16_t header_size = 544);

// AES-256-CBC, PKCS #7: the key and vector texts' bytes as they are.
bool AesEncrypt(const std::string& key, const std::string& iv, const Bytes& in, Bytes* out);
bool AesDecrypt(const std::string& key, const std::string& iv, const Bytes& in, Bytes* out);

// A ZIP archive built in memory (no ZIP64). Names are stored as given, so
// tests can also build hostile archives.
class ZipWriter {
 public:
  void AddFile(const std::string& name, const Bytes& data, bool deflate = true);
  void AddFolder(const std::string& name);  // name ends with '/'
  Bytes Finish();

 private:
  void Add(const std::string& name, const Bytes& data, bool deflate);
  Bytes body_, directory_;
  uint16_t count_ = 0;
};

// The model name in file names: '/' becomes '_'.
std::string FileModelName(const std::string& model);

// The index as served: signed container of the catalogue, as M + ".sign" in
// a ZIP, enciphered with the index key. The pre-index likewise with
// M + "_pre.sign".
bool MakeIndexFile(const Maker& maker, const Bytes& catalogue, const std::string& model,
                   Bytes* dat);
bool MakePreIndexFile(const Maker& maker, const Bytes& settings, const std::string& model,
                      Bytes* dat);

// The pack-sig text: 512 hexadecimal digits, RSA-PSS over the SHA-256 of
// the file with key 1.
bool SignPackage(const Maker& maker, const Bytes& package, std::string* pack_sig);

// Folders of the server tree below `root`: tree "Release" or "Debug",
// product line 0 Notebook, 1 All-in-one PCs, 2 Desktop PC.
std::string IndexFolder(const std::string& root, const std::string& tree, int product_line);
std::string SettingsFolder(const std::string& root, const std::string& tree);

// Writes the index (and the pre-index when `pre_index` is not empty) of a
// model into the server tree.
bool PublishModel(const Maker& maker, const std::string& root, const std::string& tree,
                  int product_line, const std::string& model, const Bytes& catalogue,
                  const Bytes& pre_index, std::string* error);

// Deciphers a feedback (.fbk) file with the feedback key.
bool DecodeFeedback(const Maker& maker, const Bytes& fbk, Bytes* plain);

// The fixture set of the library's tests, written to `folder`.
// A minimal 32-bit Windows console program (one section, `xor eax, eax;
// ret`): a step program for test and demo packages, signed afterwards.
Bytes StubProgram();

bool MakeTestFixtures(const std::string& folder, std::string* error);

bool ReadFile(const std::string& path, Bytes* data);
bool WriteFile(const std::string& path, const Bytes& data, unsigned mode = 0644);
bool MakeDirs(const std::string& path);

}  // namespace kfppub

#endif  // KFP_TOOLS_KFP_PUBLISH_PUBLISH_H_
