// Catalogue documents for the parser's tests, fuzz seeds and benchmark.
// Header-only: the fuzz targets and benchmarks include it too.
#ifndef KFP_TESTS_SUPPORT_CATALOGUE_FIXTURES_H_
#define KFP_TESTS_SUPPORT_CATALOGUE_FIXTURES_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kfptest {

// Models of the fixture machine and the OS name its catalogue uses.
constexpr const char* kCatType1Model = "KM-15 Pro";
constexpr const char* kCatType2Model = "KB-2049";
constexpr const char* kCatOsName = "Win10(64)";

// `len` hexadecimal digits, a valid 256-byte signature when len is 512.
inline std::string HexSig(size_t len, uint32_t seed = 1) {
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  // The digits come from a fixed generator, so the same arguments give the same text on every run.
  // The uint32_t arithmetic wraps by definition, and the sequence depends on that.
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < len; ++i) {
    x = x * 1103515245u + 12345u;
    // Takes bits 16 to 19 of the state, because the lowest bits of such a generator repeat after a
    // few steps: bit 0 merely alternates.
    s += kHex[(x >> 16) & 15];
  }
  return s;
}

// Nothing is escaped, so `text` may hold nested markup and must already use entities where XML
// needs them. `name` is repeated in the closing tag and cannot carry attributes, so elements with
// attributes are spelled out by hand below.
inline std::string Element(const std::string& name, const std::string& text) {
  return "<" + name + ">" + text + "</" + name + ">";
}

// An item that the fixture machine takes unless `body` says otherwise:
// its OS list, a valid pack-sig, then `body`.
inline std::string Item(const std::string& title, const std::string& body,
                        const std::string& os = kCatOsName, bool with_sig = true) {
  // An empty `os` leaves the os element out altogether instead of writing an empty one. The
  // signature uses the default seed, so signed items all carry the same 512 digits.
  std::string s = "  <item name=\"" + title + "\">";
  if (!os.empty()) s += Element("os", os);
  if (with_sig) s += Element("pack-sig", HexSig(512));
  return s + body + "</item>\n";
}

inline std::string Catalogue(const std::string& items,
                             const std::string& product_attrs = std::string("name=\"") +
                                                                kCatType1Model + "\"") {
  // The attributes go into the start tag as given and replace the default as a whole: a caller
  // that wants opt or rt has to repeat name, as opt2.xml and rt.xml do.
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<product " + product_attrs + ">\n" + items +
         "</product>\n";
}

// Seed documents: each rule of the parser once.
inline std::vector<std::pair<std::string, std::string>> CatalogueSeeds() {
  // The blanks around the version and the uneven ones in the dependence list are deliberate input,
  // as are two descriptions that differ in l_id.
  std::string full =
      Element("type", "driver") + Element("version", " 1.2.3 ") + Element("size", "1024") +
      Element("zip-path", "drv/a.zip") + Element("zip-hash", HexSig(64)) +
      Element("path", "C:\\Drivers") + Element("assistant", "SOFTWARE\\A\\Version") +
      Element("execute", "setup.exe /s") + Element("uninstall", "un.exe") +
      Element("pre-patch", "pre.bat") + Element("post-patch", "post.bat") +
      "<description l_id=\"1033\" title=\"Audio\">English</description>"
      "<description l_id=\"1041\" title=\"JP\">Japanese</description>" +
      Element("index", "7") + Element("reboot", "1") + Element("dependence", "12, 15,3") +
      Element("severity", "1") + Element("severity_reminder", "1") +
      Element("release-date", "1600000000") + Element("region", "1033,1041") +
      Element("countrycode", "244") + "<hwid version=\"1.0\" date=\"01/02/2020\">PCI\\VEN_1</hwid>";
  // Pairs of file name and document. In bad.xml the hash of S is one digit short of 64; T holds
  // the valid pack-sig from Item and then a second one of 511 digits; U has none; V and W differ
  // in a region that is set and one that is empty. The hotfix items give type and version in
  // opposite orders. root.xml bypasses Catalogue to get a root element with a capital P and no XML
  // declaration.
  return {
      {"full.xml", Catalogue(Item("Audio", full))},
      {"other-os.xml", Catalogue(Item("A", Element("type", "AP"), "Win7"))},
      {"opt2.xml", Catalogue(Item("A", Element("type", "AP"), "Win7"),
                             std::string("name=\"") + kCatType1Model + "\" opt=\"1\"")},
      {"rt.xml", Catalogue(Item("B", Element("type", "BIOS"), ""),
                           std::string("name=\"") + kCatType2Model + "\" rt=\"2024-01-01\"")},
      {"hotfix.xml", Catalogue(Item("HF1", Element("version", "2") + Element("type", "Hotfix")) +
                               Item("HF2", Element("type", "Hotfix") + Element("version", "3")))},
      {"bad.xml",
       Catalogue(Item("S", Element("zip-hash", HexSig(63))) +
                 Item("T", Element("pack-sig", HexSig(511))) + Item("U", "", kCatOsName, false) +
                 Item("V", Element("region", "1041")) + Item("W", Element("region", "")))},
      {"root.xml", "<Product name=\"x\"><item a=\"1\"><os>x</os></item></Product>"},
      {"comments.xml", Catalogue("<!-- c -->\n  <empty/>\n" + Item("C", "<!-- inner -->"))},
  };
}

// A catalogue the size of a large model's index: `count` items, most of
// them drivers with up to `max_hwids` hardware IDs each.
inline std::string LargeCatalogue(int count, int max_hwids) {
  std::string items;
  // Room for about 3000 bytes an item saves repeated copying while the text grows. `count` must
  // not be negative, as the cast would turn it into a huge size.
  items.reserve(static_cast<size_t>(count) * 3000);
  for (int i = 0; i < count; ++i) {
    // The test for 10 comes first, so item 970 is an AP although 97 divides it too. Of the items 0
    // to 99, ten are AP, item 97 is BIOS and 89 are drivers.
    const char* type = i % 10 == 0 ? "AP" : (i % 97 == 0 ? "BIOS" : "driver");
    std::string n = std::to_string(i);
    std::string body = Element("type", type) + Element("version", "10." + n + ".0.1") +
                       Element("size", std::to_string(100000 + i)) +
                       Element("zip-path", "drivers/pkg" + n + ".zip") +
                       Element("zip-hash", HexSig(64, static_cast<uint32_t>(i))) +
                       Element("path", "C:\\KELO\\Drivers\\" + n) +
                       Element("execute", "setup.exe /s /v" + n) +
                       "<description l_id=\"1033\" title=\"Driver " + n +
                       "\">Updates the driver for device number " + n +
                       " and fixes several issues.</description>" + Element("index", n) +
                       Element("reboot", i % 3 == 0 ? "1" : "0") +
                       Element("release-date", std::to_string(1600000000 + i)) +
                       Element("severity", i % 5 == 0 ? "1" : "2");
    // Only "driver" starts with a small d, so the first letter is enough to tell it from "AP" and
    // "BIOS".
    if (type[0] == 'd') {
      // Gives 1 to `max_hwids` IDs, which must be at least 1 because it is the divisor. With 5,
      // item 7 gets 1 + 7 % 5 = 3 IDs.
      int ids = 1 + i % max_hwids;
      for (int k = 0; k < ids; ++k) {
        // The ampersands are written as entities to keep the document well-formed. DEV numbers
        // start at 1000 in each driver, and the item number after SUBSYS_ keeps the IDs of
        // different items apart.
        body += "<hwid version=\"1.0." + std::to_string(k) +
                "\" date=\"01/02/2020\">PCI\\VEN_8086&amp;DEV_" + std::to_string(1000 + k) +
                "&amp;SUBSYS_" + n + "</hwid>";
      }
    }
    items += Item("Item" + n, body, "Win10(64), Win11(64)");
  }
  return Catalogue(items);
}

}  // namespace kfptest

#endif  // KFP_TESTS_SUPPORT_CATALOGUE_FIXTURES_H_
