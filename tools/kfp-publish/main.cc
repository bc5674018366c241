// kfp-publish: the maker's side of the update server's files.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "publish.h"

namespace {

int Usage() {
  fprintf(stderr,
          "usage:\n"
          "  kfp-publish keys MAKER_DIR [--http-base URL] [--https-base URL]\n"
          "                   [--analytics URL] [--tracking-id ID]\n"
          "      new RSA-2048 key pairs and cipher settings; writes the library's\n"
          "      settings file MAKER_DIR/kfpsettings.ini\n"
          "  kfp-publish index MAKER_DIR CATALOGUE.xml MODEL OUT.dat\n"
          "  kfp-publish preindex MAKER_DIR PREINDEX.ini MODEL OUT_pre.dat\n"
          "  kfp-publish sign-package MAKER_DIR PACKAGE      (prints the pack-sig text)\n"
          "  kfp-publish publish MAKER_DIR SERVER_ROOT Release|Debug LINE MODEL CATALOGUE.xml\n"
          "                      [PREINDEX.ini]   (LINE: 0 Notebook, 1 All-in-one PCs, 2 Desktop PC)\n"
          "  kfp-publish place-settings SERVER_ROOT Release|Debug FILE   (e.g. osname.idx)\n"
          "  kfp-publish place-package SERVER_ROOT ZIP_PATH FILE\n"
          "  kfp-publish feedback MAKER_DIR FILE.fbk OUT.txt\n"
          "  kfp-publish fixtures DIR                       (the library's test fixtures)\n"
          "  kfp-publish stub-program OUT.exe   (a 32-bit Windows program that only exits)\n"
          "  kfp-publish zip OUT.zip FILE...    (the files under their own names)\n");
  return 2;
}

int Fail(const std::string& what) {
  fprintf(stderr, "kfp-publish: %s\n", what.c_str());
  return 1;
}

bool LoadMaker(const char* dir, kfppub::Maker* maker, std::string* error) {
  return maker->Load(dir, error);
}

std::string Folder(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string cmd = argv[1];
  std::string error;
  kfppub::Maker maker;
  kfppub::Bytes in, out;

  if (cmd == "keys") {
    kfppub::Deployment d;
    for (int i = 3; i + 1 < argc; i += 2) {
      std::string opt = argv[i];
      if (opt == "--http-base") d.http_base = argv[i + 1];
      else if (opt == "--https-base") d.https_base = argv[i + 1];
      else if (opt == "--analytics") d.analytics_address = argv[i + 1];
      else if (opt == "--tracking-id") d.tracking_id = argv[i + 1];
      else return Usage();
    }
    if (argc % 2 == 0) return Usage();
    if (!maker.Create(argv[2], d, &error)) return Fail(error);
    printf("%s/kfpsettings.ini\n", argv[2]);
    return 0;
  }
  if (cmd == "fixtures") {
    if (!kfppub::MakeTestFixtures(argv[2], &error)) return Fail(error);
    return 0;
  }
  if (cmd == "place-settings" || cmd == "place-package") {
    if (argc != 5) return Usage();
    if (!kfppub::ReadFile(argv[4], &in)) return Fail(std::string("cannot read ") + argv[4]);
    std::string target;
    if (cmd == "place-settings") {
      std::string tree = argv[3];
      if (tree != "Release" && tree != "Debug") return Usage();
      std::string name = argv[4];
      size_t slash = name.rfind('/');
      target = kfppub::SettingsFolder(argv[2], tree) +
               (slash == std::string::npos ? name : name.substr(slash + 1));
    } else {
      std::string rel = argv[3];
      // A server-relative path, as the catalogue's zip-path gives it.
      if (rel.empty() || rel[0] == '/' || rel.find("..") != std::string::npos)
        return Fail("ZIP_PATH must be relative and stay below the server root");
      target = std::string(argv[2]) + "/" + rel;
    }
    if (!kfppub::MakeDirs(Folder(target)) || !kfppub::WriteFile(target, in))
      return Fail("cannot write " + target);
    printf("%s\n", target.c_str());
    return 0;
  }

  // Package contents: step programs to sign, and the package archive.
  if (cmd == "stub-program") {
    if (argc != 3) return Usage();
    if (!kfppub::WriteFile(argv[2], kfppub::StubProgram(), 0755))
      return Fail(std::string("cannot write ") + argv[2]);
    return 0;
  }
  if (cmd == "zip") {
    if (argc < 4) return Usage();
    kfppub::ZipWriter zip;
    for (int i = 3; i < argc; ++i) {
      if (!kfppub::ReadFile(argv[i], &in)) return Fail(std::string("cannot read ") + argv[i]);
      std::string name = argv[i];
      size_t slash = name.rfind('/');
      zip.AddFile(slash == std::string::npos ? name : name.substr(slash + 1), in);
    }
    if (!kfppub::WriteFile(argv[2], zip.Finish())) return Fail(std::string("cannot write ") + argv[2]);
    return 0;
  }

  if (!LoadMaker(argv[2], &maker, &error)) return Fail(error);
  if (cmd == "index" || cmd == "preindex") {
    if (argc != 6) return Usage();
    if (!kfppub::ReadFile(argv[3], &in)) return Fail(std::string("cannot read ") + argv[3]);
    bool ok = cmd == "index" ? kfppub::MakeIndexFile(maker, in, argv[4], &out)
                             : kfppub::MakePreIndexFile(maker, in, argv[4], &out);
    if (!ok || !kfppub::WriteFile(argv[5], out)) return Fail(std::string("cannot make ") + argv[5]);
    return 0;
  }
  if (cmd == "sign-package") {
    if (argc != 4) return Usage();
    std::string sig;
    if (!kfppub::ReadFile(argv[3], &in) || !kfppub::SignPackage(maker, in, &sig))
      return Fail(std::string("cannot sign ") + argv[3]);
    printf("%s\n", sig.c_str());
    return 0;
  }
  if (cmd == "publish") {
    if (argc != 8 && argc != 9) return Usage();
    kfppub::Bytes pre;
    if (!kfppub::ReadFile(argv[7], &in) || (argc == 9 && !kfppub::ReadFile(argv[8], &pre)))
      return Fail("cannot read the catalogue or the pre-index");
    char* end = nullptr;
    long line = strtol(argv[5], &end, 10);
    if (*end != '\0') return Usage();
    if (!kfppub::PublishModel(maker, argv[3], argv[4], static_cast<int>(line), argv[6], in, pre,
                              &error))
      return Fail(error);
    printf("%s%s.dat\n", kfppub::IndexFolder(argv[3], argv[4], static_cast<int>(line)).c_str(),
           kfppub::FileModelName(argv[6]).c_str());
    return 0;
  }
  if (cmd == "feedback") {
    if (argc != 5) return Usage();
    if (!kfppub::ReadFile(argv[3], &in) || !kfppub::DecodeFeedback(maker, in, &out) ||
        !kfppub::WriteFile(argv[4], out))
      return Fail(std::string("cannot decode ") + argv[3]);
    return 0;
  }
  return Usage();
}
