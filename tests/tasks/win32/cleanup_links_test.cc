// A link planted in the download folder must not lead the (elevated)
// removal into the folder it points to.
#include "platform/win32/windows_h.h"

#include <gtest/gtest.h>

#include "state/module.h"
#include "support/seam.h"
#include "tasks/cleanup.h"

namespace {

// Puts a directory link inside the download folder, runs the cleanup and checks that the folder is
// gone while the files behind the link survive.
const wchar_t* W(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

TEST(CleanupLinks, LinksAreRemovedNotFollowed) {
  std::u16string outside = u"C:\\ProgramData\\kfptest\\victim";
  // Clears what an earlier run left, since the skips below return before the final removal.
  kfptest::RemoveTree(outside);
  kfptest::MakeDirs(outside + u"\\sub");
  kfptest::WriteBytes(outside + u"\\precious.txt", "keep");
  kfptest::WriteBytes(outside + u"\\sub\\deep.txt", "keep");
  std::u16string temp = kfp::DataFile(u"Temp");
  kfptest::MakeDirs(temp + u"\\7");
  std::u16string dirlink = temp + u"\\7\\dirlink";
  // Windows may refuse this without the symbolic link privilege, so a refusal skips the test
  // instead of failing it.
  if (!CreateSymbolicLinkW(W(dirlink), W(outside), SYMBOLIC_LINK_FLAG_DIRECTORY)) {
    GTEST_SKIP() << "symbolic links unavailable here (error " << GetLastError() << ")";
  }
  uint32_t attrs = 0;
  // Wine's CreateSymbolicLinkW reports success and makes nothing.
  if (!kfp::Sys().files->GetAttributes(dirlink, &attrs)) {
    GTEST_SKIP() << "symbolic link creation succeeded but made no link";
  }
  if (!(attrs & kfp::kAttrReparsePoint)) {
    GTEST_SKIP() << "this system does not report links as reparse points";
  }
  kfp::RemoveTempFolder(-1);
  EXPECT_FALSE(kfptest::Exists(temp));
  // Checked at two depths, so that a partial descent through the link would show too.
  EXPECT_TRUE(kfptest::Exists(outside + u"\\precious.txt"));
  EXPECT_TRUE(kfptest::Exists(outside + u"\\sub\\deep.txt"));
  kfptest::RemoveTree(outside);
}

}  // namespace
