// kfp-publish: the maker's side of the update server's files.
// `kfp-publish --help` lists the commands, `kfp-publish COMMAND --help`
// their arguments.
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "kfp_cli.h"
#include "kfp_urls.h"
#include "publish.h"

namespace {

// Each command returns 0 or 1, and the 1 starts in Fail. The 2 is the starting value of `rc` in
// main, so a run in which no command was carried out cannot end as a success.
const char* kExitCodes =
    "Exit codes:\n"
    "  0  done\n"
    "  1  the work failed (the reason is written to standard error)\n"
    "  2  bad command line";

// Returns the exit code as well as printing, so a command can end with `return Fail(...)`. The
// text goes to standard error because standard output carries results, such as placed paths and
// the package signature.
int Fail(const std::string& what) {
  fprintf(stderr, "kfp-publish: %s\n", what.c_str());
  return 1;
}

bool PathExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// "pub/a.zip" gives "pub" and "a.zip" gives ".". "/a.zip" gives an empty text, which MakeDirs
// accepts as nothing to create.
std::string Folder(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Reads `path` into `in`; the failure's exit code otherwise.
bool Read(const std::string& path, kfppub::Bytes* in, int* rc) {
  // `rc` is written only on failure. Callers chain these readers with || and return `rc` at once,
  // so the first failure is the one reported and later inputs are not read.
  if (kfppub::ReadFile(path, in)) return true;
  *rc = Fail("cannot read " + path);
  return false;
}

// The commands that sign or decode need the maker's keys.
bool LoadMaker(const std::string& dir, kfppub::Maker* maker, int* rc) {
  std::string error;
  // Load's message already names the folder or file concerned, so it is passed on as it is.
  if (maker->Load(dir, &error)) return true;
  *rc = Fail(error);
  return false;
}

// One object serves all the commands: main binds the options straight to these fields, and several
// commands share a field. That works because exactly one command is accepted per run. `out` is a
// folder for the fixtures and a file elsewhere, and an empty `pre` means that no pre-index was
// given.
struct Args {
  std::string maker, root, tree, in, model, out, pre, rel;
  int line = 0;
  std::vector<std::string> files;
  kfppub::Deployment deployment;
};

// PublishModel tests the tree name again, but SettingsFolder puts any text into its path, so for
// place-settings this is the only check.
CLI::Validator Tree() { return CLI::IsMember({"Release", "Debug"}); }

// ---- commands ---------------------------------------------------------------

int Keys(const Args& a) {
  std::string error;
  kfppub::Maker maker;
  if (!maker.Create(a.maker, a.deployment, &error)) return Fail(error);
  const kfppub::Deployment placeholder;
  if (a.deployment.http_base == placeholder.http_base ||
      a.deployment.https_base == placeholder.https_base)
    fprintf(stderr,
            "kfp-publish: warning: without --http-base and --https-base the settings name "
            "servers that do not exist; a library with them fetches nothing\n");
  printf("%s/kfpsettings.ini\n", a.maker.c_str());
  return 0;
}

// Empty when `url` is a base address of `scheme` that a library can use:
// scheme, a host that is not a reserved example or placeholder name, and a
// closing '/'; else why not.
std::string BaseProblem(const std::string& option, const std::string& url,
                        const std::string& scheme) {
  const std::string prefix = scheme + "://";
  if (url.compare(0, prefix.size(), prefix) != 0)
    return option + " must begin with " + prefix + " (got '" + url + "')";
  if (url.back() != '/') return option + " must end with '/' (got '" + url + "')";
  const std::string host = kfpcli::UrlHost(url);
  if (host.empty()) return option + " names no host (got '" + url + "')";
  if (kfpcli::IsPlaceholderHost(host))
    return option + " names a placeholder host, " + host +
           ": give the address the update server is reached at";
  return "";
}

// A new maker's folder with everything of one model's first item: keys and
// the library's settings, a package that installs and is verified, its
// catalogue, and the server tree with both signed and placed.
int Init(const Args& a) {
  std::string problem = BaseProblem("--http-base", a.deployment.http_base, "http");
  if (problem.empty()) problem = BaseProblem("--https-base", a.deployment.https_base, "https");
  if (!problem.empty()) {
    fprintf(stderr, "kfp-publish: %s\n", problem.c_str());
    return kfpcli::kExitUsage;
  }
  // No placeholder analytics: without an address the library sends nothing.
  kfppub::Deployment deployment = a.deployment;
  const kfppub::Deployment placeholder;
  if (deployment.analytics_address == placeholder.analytics_address)
    deployment.analytics_address.clear();
  if (deployment.tracking_id == placeholder.tracking_id) deployment.tracking_id.clear();
  if (PathExists(a.out)) return Fail(a.out + " exists; init makes a new folder");
  const std::string dir = a.out;
  std::string error;
  kfppub::Maker maker;
  if (!kfppub::MakeDirs(dir) || !maker.Create(dir + "/maker", deployment, &error))
    return Fail(error.empty() ? "cannot make " + dir : error);

  // The package: a hotfix (offered until the machine has it) whose install
  // step leaves an uninstall entry, where the check after the install finds
  // its version.
  const std::string name = "KELO Sample Hotfix", version = "1";
  const kfppub::Bytes install =
      "@echo off\r\n"
      "rem Installs the sample hotfix: its uninstall entry is what the update engine checks.\r\n"
      "reg add \"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" +
      name + "\" /v DisplayName /d \"" + name +
      "\" /f >nul\r\n"
      "reg add \"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" +
      name + "\" /v DisplayVersion /d " + version + " /f >nul\r\n";
  kfppub::ZipWriter zip;
  zip.AddFile("install.cmd", install);
  zip.AddFile("readme.txt", name + " " + version + ": the first item of a new model.\r\n");
  const kfppub::Bytes package = zip.Finish();
  const std::string rel = "pub/KELO/FleetPatch/Packages/sample-hotfix-1.zip";
  std::string sig;
  if (!kfppub::MakeDirs(dir + "/package") ||
      !kfppub::WriteFile(dir + "/package/install.cmd", install) ||
      !kfppub::MakeDirs(Folder(dir + "/server/" + rel)) ||
      !kfppub::WriteFile(dir + "/server/" + rel, package) ||
      !kfppub::SignPackage(maker, package, &sig))
    return Fail("cannot write the package under " + dir);

  const std::string catalogue =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<product name=\"" +
      a.model +
      "\" rt=\"2027-01-01\">\n"
      "  <item name=\"" +
      name +
      "\">\n"
      "    <os>Win10(64), Win11(64)</os>\n"
      "    <type>Hotfix</type>\n"
      "    <version>" +
      version +
      "</version>\n"
      "    <size>" +
      std::to_string(package.size()) +
      "</size>\n"
      "    <zip-path>" +
      rel +
      "</zip-path>\n"
      "    <zip-hash>" +
      kfppub::Hex(kfppub::Sha256(package), false) +
      "</zip-hash>\n"
      "    <pack-sig>" +
      sig +
      "</pack-sig>\n"
      "    <path>C:\\KELO\\Hotfix\\Sample</path>\n"
      "    <execute>install.cmd</execute>\n"
      "    <description l_id=\"1033\" title=\"" +
      name +
      " 1\">The first item of a new model."
      "</description>\n"
      "    <index>1</index>\n"
      "    <severity>2</severity>\n"
      "    <release-date>1798761600</release-date>\n"
      "  </item>\n"
      "</product>\n";
  std::string file_model = kfppub::FileModelName(a.model);
  const std::string preindex = "[" + file_model + "]\r\nRT=2027-01-01\r\nCS=0\r\nFQ=7\r\n";
  const std::string osnames =
      "[OS_NAME]\r\nMajor6Minor1=Win7\r\nMajor6Minor2=Win8\r\nMajor6Minor3=Win8_1\r\n"
      "Major10Minor0=Win10\r\n";
  if (!kfppub::WriteFile(dir + "/catalogue.xml", catalogue) ||
      !kfppub::WriteFile(dir + "/preindex.ini", preindex) ||
      !kfppub::WriteFile(dir + "/osname.idx", osnames))
    return Fail("cannot write under " + dir);
  for (const char* tree : {"Release", "Debug"}) {
    if (!kfppub::PublishModel(maker, dir + "/server", tree, 0, a.model, catalogue, preindex,
                              &error))
      return Fail(error);
    const std::string settings = kfppub::SettingsFolder(dir + "/server", tree);
    if (!kfppub::MakeDirs(settings) || !kfppub::WriteFile(settings + "osname.idx", osnames))
      return Fail("cannot write " + settings + "osname.idx");
  }
  printf(
      "%s/maker/kfpsettings.ini   the library's settings: put it beside the library\n"
      "%s/server                  the update server's root: serve it at %s and %s\n"
      "%s/catalogue.xml           the model's index; after a change: kfp-publish publish\n",
      dir.c_str(), dir.c_str(), a.deployment.http_base.c_str(), a.deployment.https_base.c_str(),
      dir.c_str());
  return 0;
}

int Fixtures(const Args& a) {
  std::string error;
  return kfppub::MakeTestFixtures(a.out, &error) ? 0 : Fail(error);
}

// Copies FILE to `target`, making its folders; the path is printed.
int Place(const std::string& file, const std::string& target) {
  kfppub::Bytes in;
  int rc = 0;
  if (!Read(file, &in, &rc)) return rc;
  // The folders come first because WriteFile does not create them. The source is already fully in
  // memory here, so the target is not opened when the source cannot be read.
  if (!kfppub::MakeDirs(Folder(target)) || !kfppub::WriteFile(target, in))
    return Fail("cannot write " + target);
  printf("%s\n", target.c_str());
  return 0;
}

int PlaceSettings(const Args& a) {
  // SettingsFolder ends in a slash, so the base name can be appended directly: FILE
  // "out/osname.idx" with tree Release ends up as ".../Setting/Release/osname.idx".
  return Place(a.in, kfppub::SettingsFolder(a.root, a.tree) + BaseName(a.in));
}

// The ".." test looks at the whole text and not at path components, so a name such as "a..b.zip"
// is refused too.
int PlacePackage(const Args& a) {
  // A server-relative path, as the catalogue's zip-path gives it.
  if (a.rel.empty() || a.rel[0] == '/' || a.rel.find("..") != std::string::npos)
    return Fail("ZIP_PATH must be relative and stay below the server root");
  return Place(a.in, a.root + "/" + a.rel);
}

int StubProgram(const Args& a) {
  return kfppub::WriteFile(a.out, kfppub::StubProgram(), 0755) ? 0 : Fail("cannot write " + a.out);
}

int Zip(const Args& a) {
  kfppub::ZipWriter zip;
  kfppub::Bytes in;
  int rc = 0;
  // The archive is written only after the last input has been read, so one unreadable file means
  // no output. Folders are dropped from the names: "a/x.ini" is stored as "x.ini".
  for (const std::string& file : a.files) {
    if (!Read(file, &in, &rc)) return rc;
    zip.AddFile(BaseName(file), in);
  }
  return kfppub::WriteFile(a.out, zip.Finish()) ? 0 : Fail("cannot write " + a.out);
}

int Index(const Args& a, bool pre_index) {
  kfppub::Maker maker;
  kfppub::Bytes in, out;
  int rc = 0;
  if (!LoadMaker(a.maker, &maker, &rc) || !Read(a.in, &in, &rc)) return rc;
  const bool ok = pre_index ? kfppub::MakePreIndexFile(maker, in, a.model, &out)
                            : kfppub::MakeIndexFile(maker, in, a.model, &out);
  // The condition groups as (ok && WriteFile), so the output file is not touched when signing
  // fails. Both failures give the same message.
  return ok && kfppub::WriteFile(a.out, out) ? 0 : Fail("cannot make " + a.out);
}

int SignPackage(const Args& a) {
  kfppub::Maker maker;
  kfppub::Bytes in;
  std::string sig;
  int rc = 0;
  if (!LoadMaker(a.maker, &maker, &rc) || !Read(a.in, &in, &rc)) return rc;
  if (!kfppub::SignPackage(maker, in, &sig)) return Fail("cannot sign " + a.in);
  // The signature is the only text on standard output, so a script can capture it directly.
  printf("%s\n", sig.c_str());
  return 0;
}

int Publish(const Args& a) {
  kfppub::Maker maker;
  kfppub::Bytes catalogue, pre;
  std::string error;
  int rc = 0;
  // `pre` stays empty when no pre-index was named, and PublishModel takes empty content as the
  // sign to skip that file.
  if (!LoadMaker(a.maker, &maker, &rc) || !Read(a.in, &catalogue, &rc) ||
      (!a.pre.empty() && !Read(a.pre, &pre, &rc)))
    return rc;
  if (!kfppub::PublishModel(maker, a.root, a.tree, a.line, a.model, catalogue, pre, &error))
    return Fail(error);
  // The path is rebuilt with the same helpers that PublishModel uses, so a change to the naming
  // belongs in those helpers. Model "A1/B2" is printed with the file name "A1_B2.dat".
  printf("%s%s.dat\n", kfppub::IndexFolder(a.root, a.tree, a.line).c_str(),
         kfppub::FileModelName(a.model).c_str());
  return 0;
}

int Feedback(const Args& a) {
  kfppub::Maker maker;
  kfppub::Bytes in, out;
  int rc = 0;
  if (!LoadMaker(a.maker, &maker, &rc) || !Read(a.in, &in, &rc)) return rc;
  // Decoding comes first, so a report that cannot be decoded leaves an existing output file as it
  // was.
  if (!kfppub::DecodeFeedback(maker, in, &out) || !kfppub::WriteFile(a.out, out))
    return Fail("cannot decode " + a.in);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "kfp-publish - the maker's publishing tool: keys and settings, signed index "
      "files and packages, the update server's tree, feedback reports.",
      "kfp-publish"};
  app.footer(kExitCodes);
  app.require_subcommand(1);
  Args a;
  int rc = 2;
  auto command = [&](const char* name, const char* what, std::function<int()> run) {
    CLI::App* sub = app.add_subcommand(name, what);
    sub->callback([&rc, run] { rc = run(); });
    return sub;
  };
  auto maker_dir = [&](CLI::App* sub) {
    sub->add_option("MAKER_DIR", a.maker, "the maker's folder (keys, kfpsettings.ini)")->required();
  };

  CLI::App* keys = command("keys",
                           "new RSA-2048 key pairs and cipher settings; writes the library's "
                           "settings file MAKER_DIR/kfpsettings.ini",
                           [&] { return Keys(a); });
  keys->add_option("MAKER_DIR", a.maker, "the folder to create")->required();
  keys->add_option("--http-base", a.deployment.http_base, "the update server's HTTP address");
  keys->add_option("--https-base", a.deployment.https_base, "its HTTPS address");
  keys->add_option("--analytics", a.deployment.analytics_address, "the analytics address");
  keys->add_option("--tracking-id", a.deployment.tracking_id, "the analytics tracking id");

  CLI::App* init = command("init",
                           "a new maker's folder DIR: keys and the library's settings, one "
                           "model's index with one item, its signed package, and the server "
                           "tree with both (DIR/server)",
                           [&] { return Init(a); });
  init->add_option("DIR", a.out, "the folder to create (it must not exist)")->required();
  init->add_option("--http-base", a.deployment.http_base,
                   "the update server's HTTP address, http://HOST[:PORT]/")
      ->required();
  init->add_option("--https-base", a.deployment.https_base,
                   "its HTTPS address, https://HOST[:PORT]/")
      ->required();
  init->add_option("--model", a.model, "the model the index is for, as the machine reports it")
      ->default_val("KeloBook Pro 15");
  init->add_option("--analytics", a.deployment.analytics_address,
                   "where usage events go (none when not given)");
  init->add_option("--tracking-id", a.deployment.tracking_id, "the analytics tracking id");

  for (bool pre : {false, true}) {
    CLI::App* sub = command(pre ? "preindex" : "index",
                            pre ? "sign a pre-index (ini) into its _pre.dat file"
                                : "sign a catalogue into its .dat index file",
                            [&a, pre] { return Index(a, pre); });
    maker_dir(sub);
    sub->add_option(pre ? "PREINDEX.ini" : "CATALOGUE.xml", a.in, "the plain file")
        ->required()
        ->check(CLI::ExistingFile);
    sub->add_option("MODEL", a.model, "the model the file is for")->required();
    sub->add_option(pre ? "OUT_pre.dat" : "OUT.dat", a.out, "the file to write")->required();
  }

  CLI::App* sign = command("sign-package", "sign a package archive; prints the pack-sig text",
                           [&] { return SignPackage(a); });
  maker_dir(sign);
  sign->add_option("PACKAGE", a.in, "the package archive")->required()->check(CLI::ExistingFile);

  CLI::App* publish = command("publish", "sign and place a model's index (and pre-index)",
                              [&] { return Publish(a); });
  maker_dir(publish);
  publish->add_option("SERVER_ROOT", a.root, "the served folder")->required();
  publish->add_option("TREE", a.tree, "Release or Debug")->required()->check(Tree());
  publish->add_option("LINE", a.line, "product line: 0 Notebook, 1 All-in-one PCs, 2 Desktop PC")
      ->required()
      ->check(CLI::Range(0, 2));
  publish->add_option("MODEL", a.model, "the model")->required();
  publish->add_option("CATALOGUE.xml", a.in, "the catalogue")->required()->check(CLI::ExistingFile);
  publish->add_option("PREINDEX.ini", a.pre, "the pre-index, when the model has one")
      ->check(CLI::ExistingFile);

  CLI::App* settings =
      command("place-settings", "place a settings file (e.g. osname.idx) in a tree's folder",
              [&] { return PlaceSettings(a); });
  settings->add_option("SERVER_ROOT", a.root, "the served folder")->required();
  settings->add_option("TREE", a.tree, "Release or Debug")->required()->check(Tree());
  settings->add_option("FILE", a.in, "the file")->required()->check(CLI::ExistingFile);

  CLI::App* package = command("place-package", "place a package archive at its zip-path",
                              [&] { return PlacePackage(a); });
  package->add_option("SERVER_ROOT", a.root, "the served folder")->required();
  package->add_option("ZIP_PATH", a.rel, "its path below the server root")->required();
  package->add_option("FILE", a.in, "the archive")->required()->check(CLI::ExistingFile);

  CLI::App* feedback =
      command("feedback", "decode a feedback report (.fbk) into text", [&] { return Feedback(a); });
  maker_dir(feedback);
  feedback->add_option("FILE.fbk", a.in, "the report")->required()->check(CLI::ExistingFile);
  feedback->add_option("OUT.txt", a.out, "the text to write")->required();

  command("fixtures", "the library's test fixtures", [&] { return Fixtures(a); })
      ->add_option("DIR", a.out, "the folder to fill")
      ->required();
  command("stub-program", "a 32-bit Windows program that only exits",
          [&] { return StubProgram(a); })
      ->add_option("OUT.exe", a.out, "the program to write")
      ->required();
  CLI::App* zip =
      command("zip", "an archive of the files under their own names", [&] { return Zip(a); });
  zip->add_option("OUT.zip", a.out, "the archive to write")->required();
  zip->add_option("FILE", a.files, "the files")->required()->check(CLI::ExistingFile);

  if (int exit = kfpcli::Parse(app, argc, argv); exit >= 0) return exit;
  return rc;
}
