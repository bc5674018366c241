// The fixture set of the library's tests. Native tests run the tool at test
// time; the Windows tree runs a host build of it before its tests, because
// the library itself can verify but not sign.
#include "publish.h"

namespace kfppub {
namespace {

struct Writer {
  std::string folder;
  bool ok = true;
  void Put(const std::string& name, const Bytes& data) {
    ok = WriteFile(folder + "/" + name, data) && ok;
  }
};

Bytes Flip(Bytes b, size_t at) {
  b[at] = static_cast<char>(b[at] ^ 0x01);
  return b;
}

Bytes Zip(std::initializer_list<std::pair<std::string, Bytes>> files) {
  ZipWriter z;
  for (const auto& f : files) z.AddFile(f.first, f.second);
  return z.Finish();
}

// The index retrieval tests' catalogue: an application that every filter
// keeps (a test item), a BIOS image newer than the test machine's and a
// driver for hardware no machine has.
// `execute`: the application's install command, when it has one.
Bytes RetrievalCatalogue(const std::string& model, const std::string& pack_sig,
                         const std::string& execute = std::string()) {
  auto item = [&pack_sig, &execute](const std::string& title, const std::string& type,
                                    const std::string& version, const std::string& friendly) {
    const std::string command =
        type == "AP" && !execute.empty() ? "<execute>" + execute + "</execute>" : "";
    return "  <item name=\"" + title + "\"><version>" + version + "</version><type>" + type +
           "</type><os>Win10(64)</os>" + command + "<zip-path>pub/KELO/pkg/" + title +
           ".zip</zip-path><pack-sig>" + pack_sig +
           "</pack-sig><description l_id=\"1033\" title=\"" + friendly +
           "\">Retrieval fixture</description></item>\r\n";
  };
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<product name=\"" + model +
         "\" opt=\"1\">\r\n" + item("RetrievalTool", "AP", "1.0.0.1", "Retrieval test item") +
         item("RetrievalBIOS", "BIOS", "205", "BIOS image") +
         "  <item name=\"RetrievalDriver\"><version>9.9</version><type>driver</type>"
         "<os>Win10(64)</os><pack-sig>" +
         pack_sig +
         "</pack-sig><hwid version=\"9.9\" date=\"01/01/2030\">PCI\\VEN_FFFE&amp;DEV_FFFE"
         "</hwid></item>\r\n</product>\r\n";
}

// Index files whose signed container was changed after signing: the
// archive and cipher around it are intact.
bool WrapChanged(const Maker& maker, const Bytes& container, const std::string& model, Bytes* dat) {
  ZipWriter z;
  z.AddFile(FileModelName(model) + ".sign", container);
  return AesEncrypt(maker.index_key(), maker.vector(), z.Finish(), dat);
}

bool MakeRetrievalFixtures(const Maker& maker, const std::string& pack_sig, Writer* w) {
  const std::string model = "KFP/TEST-1";
  const Bytes catalogue = RetrievalCatalogue(model, pack_sig);
  w->Put("retrieval.xml", catalogue);
  Bytes dat, container;
  bool made = MakeIndexFile(maker, catalogue, model, &dat);
  w->Put("retrieval.dat", dat);
  w->Put("retrieval-cipher-changed.dat", Flip(dat, dat.size() / 2));
  w->Put("retrieval-last-byte-changed.dat", Flip(dat, dat.size() - 1));
  made = made && MakeIndexFile(maker, catalogue, "BOARD-9", &dat);
  w->Put("retrieval-board.dat", dat);
  made = made && MakeIndexFile(maker, RetrievalCatalogue("AB/CD", pack_sig), "AB/CD", &dat);
  w->Put("retrieval-ab_cd.dat", dat);
  // An install command of 256 characters: the item keeps 255 of them,
  // which end in a blank.
  {
    std::string execute = "setup.exe%%%";
    while (execute.size() < 254) execute += "/q";
    execute += " s";
    const Bytes long_command = RetrievalCatalogue(model, pack_sig, execute);
    w->Put("retrieval-long-command.xml", long_command);
    made = made && MakeIndexFile(maker, long_command, model, &dat);
    w->Put("retrieval-long-command.dat", dat);
  }
  made = made && MakeSignedContainer(maker, catalogue, &container);
  w->Put("retrieval.sign", container);
  made = made && WrapChanged(maker, Flip(container, 288 + 17), model, &dat);
  w->Put("retrieval-signature-changed.dat", dat);
  made = made && WrapChanged(maker, Flip(container, container.size() - 40), model, &dat);
  w->Put("retrieval-payload-changed.dat", dat);
  // An archive without any container of the model.
  {
    ZipWriter z;
    z.AddFile("OTHER.sign", container);
    Bytes zip = z.Finish();
    made = made && AesEncrypt(maker.index_key(), maker.vector(), zip, &dat);
    w->Put("retrieval-no-sign.dat", dat);
  }
  // Archives with more than the model's container: entries the unwrapping
  // did not ask for, within the bounds and beyond them.
  {
    ZipWriter z;
    z.AddFile(FileModelName(model) + ".sign", container);
    z.AddFolder("planted/");
    z.AddFile("planted/readme.txt", "planted");
    z.AddFile("extra.bin", Bytes(1000, 'e'));
    made = made && AesEncrypt(maker.index_key(), maker.vector(), z.Finish(), &dat);
    w->Put("retrieval-planted.dat", dat);
  }
  {
    ZipWriter z;
    z.AddFile(FileModelName(model) + ".sign", container);
    z.AddFolder("planted/");
    z.AddFile("planted/huge.bin", Bytes((64u << 20) + 1, '\0'));  // deflates to a little
    made = made && AesEncrypt(maker.index_key(), maker.vector(), z.Finish(), &dat);
    w->Put("retrieval-huge-entry.dat", dat);
  }
  {
    ZipWriter z;
    z.AddFile(FileModelName(model) + ".sign", container);
    for (int i = 0; i < 16; ++i) z.AddFile("many-" + std::to_string(i) + ".txt", "x");
    made = made && AesEncrypt(maker.index_key(), maker.vector(), z.Finish(), &dat);
    w->Put("retrieval-many-entries.dat", dat);
  }
  return made;
}

// Pre-index files of the model KFP/TEST-1 (and one of the board BOARD-9),
// and a kept index whose catalogue carries a release tag.
bool MakePreIndexFixtures(const Maker& maker, const std::string& pack_sig, Writer* w) {
  struct Pre {
    const char* name;
    const char* model;
    const char* settings;
  } pres[] = {
      {"pre-cs0.dat", "KFP/TEST-1", "[KFP_TEST-1]\r\nRT=2024-05-02\r\nCS=0\r\nFQ=0\r\n"},
      {"pre-cs1.dat", "KFP/TEST-1", "[KFP_TEST-1]\r\nRT=2024-05-02\r\nCS=1\r\nFQ=0\r\n"},
      {"pre-cs2.dat", "KFP/TEST-1", "[KFP_TEST-1]\r\nRT=2024-05-02\r\nCS=2\r\nFQ=0\r\n"},
      {"pre-cs3.dat", "KFP/TEST-1", "[KFP_TEST-1]\r\nRT=2024-05-02\r\nCS=3\r\nFQ=0\r\n"},
      {"pre-cs3-fq30.dat", "KFP/TEST-1", "[KFP_TEST-1]\r\nRT=2024-05-02\r\nCS=3\r\nFQ=30\r\n"},
      {"pre-cs9.dat", "KFP/TEST-1", "[KFP_TEST-1]\r\nRT=2024-05-02\r\nCS=9\r\nFQ=0\r\n"},
      {"pre-rt-blank.dat", "KFP/TEST-1", "[KFP_TEST-1]\r\nRT=\"2024-05-02 \"\r\nCS=0\r\n"},
      {"pre-board.dat", "BOARD-9", "[BOARD-9]\r\nRT=2024-05-02\r\nCS=0\r\nFQ=0\r\n"},
  };
  bool made = true;
  Bytes dat, container;
  for (const Pre& p : pres) {
    made = made && MakePreIndexFile(maker, p.settings, p.model, &dat);
    w->Put(p.name, dat);
    if (std::string(p.name) == "pre-cs0.dat")
      w->Put("pre-cipher-changed.dat", Flip(dat, dat.size() / 2));
  }
  const Bytes cs3 = "[KFP_TEST-1]\r\nRT=2024-05-02\r\nCS=3\r\nFQ=0\r\n";
  made = made && MakeSignedContainer(maker, cs3, &container);
  // A bare signed container, enciphered, outside any archive.
  made = made && AesEncrypt(maker.index_key(), maker.vector(), container, &dat);
  w->Put("pre-bare.dat", dat);
  // An archive whose directory asks for more than an untrusted archive may
  // unpack.
  {
    ZipWriter z;
    z.AddFile("KFP_TEST-1_pre.sign", container);
    z.AddFile("huge.bin", Bytes((64u << 20) + 1, '\0'));  // deflates to a little
    made = made && AesEncrypt(maker.index_key(), maker.vector(), z.Finish(), &dat);
    w->Put("pre-huge-entry.dat", dat);
  }
  for (const auto& change : {std::make_pair("pre-signature-changed.dat", size_t{288 + 9}),
                             std::make_pair("pre-payload-changed.dat", container.size() - 5)}) {
    ZipWriter z;
    z.AddFile("KFP_TEST-1_pre.sign", Flip(container, change.second));
    made = made && AesEncrypt(maker.index_key(), maker.vector(), z.Finish(), &dat);
    w->Put(change.first, dat);
  }
  // A good container beside entries that must never reach the data folder.
  {
    Bytes good_pre;
    made = made && MakeSignedContainer(maker, cs3, &good_pre);
    ZipWriter z;
    z.AddFile("KFP_TEST-1_pre.sign", good_pre);
    z.AddFile("kfphttp", "");
    z.AddFile("sub/planted.txt", "planted");
    made = made && AesEncrypt(maker.index_key(), maker.vector(), z.Finish(), &dat);
    w->Put("pre-extra-entries.dat", dat);
  }
  // The kept index with a release tag.
  Bytes catalogue = RetrievalCatalogue("KFP/TEST-1", pack_sig);
  const std::string opt = "\" opt=\"1\">";
  catalogue.replace(catalogue.find(opt), opt.size(), "\" rt=\"2024-05-02\">");
  made = made && MakeIndexFile(maker, catalogue, "KFP/TEST-1", &dat);
  w->Put("retrieval-rt.dat", dat);
  return made;
}

}  // namespace

bool MakeTestFixtures(const std::string& folder, std::string* error) {
  Maker maker;
  if (!MakeDirs(folder) || !maker.Create(folder + "/maker", Deployment(), error)) return false;
  Writer w{folder};
  w.Put("kfpsettings.ini", maker.settings_text());

  // Signed containers.
  const Bytes payload =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<index model=\"KFP/TEST-1\"/>\r\n";
  w.Put("payload.xml", payload);
  Bytes good, long_header, key1, empty;
  bool made = MakeSignedContainer(maker, payload, &good) &&
              MakeSignedContainer(maker, payload, &long_header, 0, 600) &&
              MakeSignedContainer(maker, payload, &key1, 1) &&
              MakeSignedContainer(maker, Bytes(), &empty);
  if (!made) {
    *error = "cannot sign the fixture containers";
    return false;
  }
  w.Put("good.sign", good);
  w.Put("long-header.sign", long_header);
  w.Put("key1.sign", key1);
  w.Put("empty-payload.sign", empty);  // H equals the file size
  w.Put("modulus-changed.sign", Flip(good, 32 + 100));
  w.Put("signature-changed.sign", Flip(good, 288 + 5));
  w.Put("payload-changed.sign", Flip(good, good.size() - 3));
  Bytes past_end = good;
  past_end[16] = static_cast<char>(0xFF);  // H = 0xFFFF, past the end
  past_end[17] = static_cast<char>(0xFF);
  w.Put("header-past-end.sign", past_end);
  w.Put("short.sign", good.substr(0, 543));

  // Index and pre-index files as the server serves them.
  Bytes dat;
  made = MakeIndexFile(maker, payload, "KFP/TEST-1", &dat);
  w.Put("index.dat", dat);
  made = made && MakeIndexFile(maker, payload, "BOARD-9", &dat);
  w.Put("index-board.dat", dat);
  made = made && MakePreIndexFile(maker, "[PreIdx]\r\nRT=1\r\n", "KFP/TEST-1", &dat);
  w.Put("pre.dat", dat);
  made = made && AesEncrypt(maker.index_key(), maker.vector(), good, &dat);
  w.Put("index-bare.dat", dat);  // a bare signed container
  made = made && AesEncrypt(maker.index_key(), maker.vector(), Bytes(32, 'x'), &dat);
  w.Put("cipher-32.bin", dat);

  // A package and its pack-sig.
  Bytes package;
  for (int i = 0; i < 5000; ++i) package += static_cast<char>(i * 7 + 3);
  std::string pack_sig;
  made = made && SignPackage(maker, package, &pack_sig);
  w.Put("package.bin", package);
  w.Put("package.sig", pack_sig);
  w.Put("package.sha256", Hex(Sha256(package), false));
  made = made && MakeRetrievalFixtures(maker, pack_sig, &w);
  // The client's own update: an index offering "KELO Fleet Patch" and its
  // package, whose setup.exe is the client's installer.
  {
    const Bytes self =
        Zip({{"setup.exe", StubProgram()}, {"readme.txt", "KELO Fleet Patch 9.0.0"}});
    std::string self_sig;
    made = made && SignPackage(maker, self, &self_sig);
    const Bytes catalogue =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<product name=\"KFP/TEST-1\" opt=\"1\">\r\n"
        "  <item name=\"KELO Fleet Patch\"><version>9.0.0</version><type>AP</type>"
        "<os>Win10(64)</os><size>" +
        std::to_string(self.size()) +
        "</size><zip-path>pub/KELO/pkg/KeloFleetPatch.zip</zip-path><pack-sig>" + self_sig +
        "</pack-sig><description l_id=\"1033\" title=\"KELO Fleet Patch 9.0.0\">The client itself"
        "</description></item>\r\n</product>\r\n";
    made = made && MakeIndexFile(maker, catalogue, "KFP/TEST-1", &dat);
    w.Put("selfupdate.dat", dat);
    w.Put("selfupdate.zip", self);
  }
  made = made && MakePreIndexFixtures(maker, pack_sig, &w);
  if (!made) {
    *error = "cannot make the fixture index files";
    return false;
  }

  // Archives.
  Bytes big;
  for (int i = 0; i < 200000; ++i) big += static_cast<char>('a' + i % 23);
  {
    ZipWriter z;
    z.AddFile("a.txt", "alpha\r\n", false);
    z.AddFile("b.bin", big, true);
    z.AddFile("c.txt", "", true);
    w.Put("three.zip", z.Finish());
  }
  {
    ZipWriter z;
    z.AddFolder("docs/");
    z.AddFile("docs/readme.txt", "read me", true);
    z.AddFile("bin/tool/run.cmd", "@echo off", true);  // folders without own entries
    z.AddFile("top.txt", "top", false);
    w.Put("folders.zip", z.Finish());
  }
  w.Put("slip-dotdot.zip", Zip({{"ok.txt", "ok"}, {"../evil.txt", "evil"}}));
  w.Put("slip-nested.zip", Zip({{"a/../../evil.txt", "evil"}}));
  w.Put("slip-backslash.zip", Zip({{"..\\evil.txt", "evil"}}));
  w.Put("slip-absolute.zip", Zip({{"/evil.txt", "evil"}}));
  w.Put("slip-drive.zip", Zip({{"C:/evil.txt", "evil"}}));
  w.Put("slip-dots-blank.zip", Zip({{".. /evil.txt", "evil"}}));
  w.Put("link.zip", Zip({{"link/inner.txt", "through the link"}}));
  {
    // The central directory's CRC is the one checked: corrupt the data.
    ZipWriter z;
    z.AddFile("a.txt", "alpha alpha alpha", false);
    Bytes b = z.Finish();
    b[30 + 5 + 2] = 'X';
    w.Put("bad-crc.zip", b);
  }
  Bytes whole = Zip({{"a.txt", big}, {"b.txt", big}});
  w.Put("truncated.zip", whole.substr(0, whole.size() / 2));
  w.Put("not-a.zip", "PK\x03\x04 this is not an archive at all, no directory");
  if (!w.ok) *error = "cannot write the fixtures to " + folder;
  return w.ok;
}

}  // namespace kfppub
