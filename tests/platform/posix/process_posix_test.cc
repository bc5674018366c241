// Posix-only process behaviour: debugger output, language, library loading.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <math.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "base/text.h"
#include "platform/platform.h"
#include "support/posix/scoped_image.h"

namespace {

using namespace kfp;

// Checks the Process interface against files in the image and against the running host: debug text
// goes to a log, the language comes from a settings file, the test program's own path appears on
// Z:, and libraries load from mapped paths. The fixture's ScopedImage starts each test without
// files from the one before.
class ProcessPosixTest : public ::testing::Test {
 protected:
  Process* proc() { return Sys().process; }
  kfptest::ScopedImage image_;
};

TEST_F(ProcessPosixTest, DebugOutputIsAppendedAsUtf8) {
  proc()->DebugOutputA("narrow caf\xE9\n");
  proc()->DebugOutputW(u"wide 日本\n");
  // Both calls append to one file in order. The narrow text's single byte E9 must arrive as the
  // two UTF-8 bytes C3 A9.
  EXPECT_EQ(image_.Read("debug/output.log"), "narrow caf\xC3\xA9\nwide \xE6\x97\xA5\xE6\x9C\xAC\n");
}

TEST_F(ProcessPosixTest, UiLanguageComesFromTheImage) {
  uint16_t lang = 0;
  ASSERT_TRUE(proc()->UserDefaultUILanguage(&lang));
  // No settings file has been written yet, so this is the default.
  EXPECT_EQ(lang, 0x409);
  image_.Write("system/uilanguage", "0x411\n");
  ASSERT_TRUE(proc()->UserDefaultUILanguage(&lang));
  EXPECT_EQ(lang, 0x411);
  image_.Write("system/uilanguage", "2052");  // decimal, like lcid and geoid
  ASSERT_TRUE(proc()->UserDefaultUILanguage(&lang));
  // 2052 is 8 * 256 + 4, which is 0x804. Only a 0x prefix selects hexadecimal.
  EXPECT_EQ(lang, 0x804);
  image_.Write("system/uilanguage", "0411");  // a leading zero is no octal or hex sign
  ASSERT_TRUE(proc()->UserDefaultUILanguage(&lang));
  EXPECT_EQ(lang, 411);
  image_.Write("system/uilanguage", "none");
  ASSERT_TRUE(proc()->UserDefaultUILanguage(&lang));
  // Text that is no number brings back the default, and the call still succeeds.
  EXPECT_EQ(lang, 0x409);
}

TEST_F(ProcessPosixTest, HostPathOutsideTheImageIsOnDriveZ) {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  ASSERT_GT(n, 0);
  // readlink adds no terminator, so the string is built from the returned length.
  u16string expected = FromUtf8("Z:" + std::string(buf, static_cast<size_t>(n)));
  for (auto& c : expected)
    if (c == u'/') c = u'\\';
  EXPECT_EQ(proc()->HostExecutablePath(), expected);
}

TEST_F(ProcessPosixTest, LoadsExactlyTheNamedFile) {
  Dl_info info{};
  // The cast picks the double overload of cos. dladdr then names the file that holds it, which
  // gives the test a real shared library to copy.
  ASSERT_NE(dladdr(reinterpret_cast<void*>(static_cast<double (*)(double)>(&cos)), &info), 0);
  ASSERT_NE(info.dli_fname, nullptr);
  std::string real = std::filesystem::canonical(info.dli_fname).string();
  // Into the image under another spelling of its name.
  std::filesystem::create_directories(image_.Path("C/Lib"));
  std::filesystem::copy_file(real, image_.Path("C/Lib/Probe.so"));
  std::unique_ptr<Library> lib;
  ASSERT_TRUE(proc()->LoadLibrary(u"c:\\lib\\PROBE.SO", &lib).ok());
  EXPECT_NE(lib->Symbol("cos"), nullptr);
  EXPECT_EQ(lib->Symbol("no_such_symbol_kfp"), nullptr);
  lib.reset();
  // A bare name is never looked up on a search path.
  EXPECT_EQ(proc()->LoadLibrary(u"libc.so.6", &lib).code, kErrModNotFound);
  image_.Write("C/Lib/bad.so", "not a library");
  // A file that exists but cannot be loaded gives the same code as one that is not found.
  EXPECT_EQ(proc()->LoadLibrary(u"C:\\Lib\\bad.so", &lib).code, kErrModNotFound);
}

}  // namespace
