// Libraries load only from a full path: a DLL planted in the working folder
// or on PATH must never be picked up by name.
#include "platform/win32/windows_h.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/text.h"
#include "platform/platform.h"
#include "support/platform_scratch.h"
#include "support/test_env.h"

namespace {

using namespace kfp;

const wchar_t* W(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

// The trace collector companion: a small DLL with one known export.
std::u16string CompanionDll() {
  // The build folder may come with forward slashes; they are turned because the refusal of a name
  // must not hinge on the slash style here.
  std::u16string p = FromUtf8(kfptest::BuildDir() + "/bin/evtrace.dll");
  for (char16_t& c : p) {
    if (c == u'/') c = u'\\';
  }
  return p;
}

// Each test gets its own copy of the DLL under a name no other module has, so GetModuleHandleW
// with that name tells whether this copy is loaded.
class LibraryLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = CompanionDll();
    // A failed assertion in SetUp keeps the test body from running, so a missing companion shows
    // up here with its path.
    ASSERT_NE(GetFileAttributesW(W(source_)), INVALID_FILE_ATTRIBUTES) << ToUtf8(source_);
    planted_ = dir_ / u"kfpplanted.dll";
    ASSERT_TRUE(CopyFileW(W(source_), W(planted_), FALSE));
  }
  std::u16string source_, planted_;
  kfptest::ScratchFolder dir_;
};

TEST_F(LibraryLoadTest, NamesThatASearchWouldCompleteAreRefused) {
  wchar_t old_dir[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, old_dir);
  std::wstring old_path(32767, L'\0');
  old_path.resize(GetEnvironmentVariableW(L"PATH", &old_path[0], 32767));
  ASSERT_TRUE(SetCurrentDirectoryW(W(dir_.path())));
  SetEnvironmentVariableW(L"PATH", (std::wstring(W(dir_.path())) + L";" + old_path).c_str());

  const char16_t* names[] = {
      u"kfpplanted.dll",
      u"kfpplanted",
      u".\\kfpplanted.dll",
      u"..\\kfptest\\kfpplanted.dll",
      u"C:kfpplanted.dll",               // relative to drive C's working folder
      u"\\ProgramData\\kfpplanted.dll",  // relative to the current drive
      u"",
  };
  for (const char16_t* name : names) {
    SCOPED_TRACE(ToUtf8(name));
    std::unique_ptr<Library> lib;
    SysError e = Sys().process->LoadLibrary(name, &lib);
    EXPECT_EQ(e.code, kErrModNotFound);
    EXPECT_FALSE(lib);
  }
  EXPECT_EQ(GetModuleHandleW(L"kfpplanted.dll"), nullptr);

  SetCurrentDirectoryW(old_dir);
  SetEnvironmentVariableW(L"PATH", old_path.c_str());
}

TEST_F(LibraryLoadTest, FullPathLoadsAndFindsExports) {
  for (bool forward_slashes : {false, true}) {
    SCOPED_TRACE(forward_slashes ? "forward slashes" : "backslashes");
    std::u16string path = planted_;
    if (forward_slashes) {
      for (char16_t& c : path) {
        if (c == u'\\') c = u'/';
      }
    }
    std::unique_ptr<Library> lib;
    ASSERT_TRUE(Sys().process->LoadLibrary(path, &lib).ok());
    ASSERT_TRUE(lib);
    // GetModuleHandleW adds no reference, so the check does not keep the DLL loaded past the reset
    // below.
    EXPECT_NE(GetModuleHandleW(L"kfpplanted.dll"), nullptr);
    EXPECT_NE(lib->Symbol("SendDebugString"), nullptr);
    EXPECT_EQ(lib->Symbol("NoSuchExport"), nullptr);
    // The second round relies on this: it must start with the module unloaded to prove that its
    // own path loads it.
    lib.reset();  // unloads
    EXPECT_EQ(GetModuleHandleW(L"kfpplanted.dll"), nullptr);
  }
}

TEST_F(LibraryLoadTest, FailuresAreModNotFoundWithTheSystemsReason) {
  std::u16string text = dir_ / u"notadll.dll";
  HANDLE h = CreateFileW(W(text), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD put = 0;
  WriteFile(h, "not a program", 13, &put, nullptr);
  // The handle was opened without sharing; left open, it would make the load fail with a sharing
  // error instead of the bad format.
  CloseHandle(h);

  // Both failures share one portable code; only the native code tells a missing file from one that
  // is not a program.
  struct Case {
    std::u16string path;
    int64_t native;
  } cases[] = {
      {dir_ / u"missing.dll", ERROR_MOD_NOT_FOUND},
      {text, ERROR_BAD_EXE_FORMAT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.path));
    std::unique_ptr<Library> lib;
    SysError e = Sys().process->LoadLibrary(c.path, &lib);
    EXPECT_EQ(e.code, kErrModNotFound);
    EXPECT_EQ(e.native, c.native);
    EXPECT_FALSE(lib);
  }
}

}  // namespace
