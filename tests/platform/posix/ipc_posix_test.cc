// Posix-only object behaviour: logon sessions and the lock-file layout.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>

#include "platform/platform.h"
#include "platform/posix/session.h"
#include "support/posix/scoped_image.h"

namespace {

using namespace kfp;

// Checks named mutexes and shared memory together with the files that the image keeps for them.
// SessionGuard switches the session number for one block and resets it on leaving, so a single
// process can play two sessions in turn. The handles are declared outside those blocks and stay
// open, so the second session meets objects that are still in use.
class SessionGuard {
 public:
  explicit SessionGuard(uint32_t s) { posix::SetSessionId(s); }
  ~SessionGuard() { posix::SetSessionId(0); }  // back to the environment's
};

TEST(IpcPosixTest, SessionLocalNamesAreSeparateGlobalNamesAreShared) {
  kfptest::ScopedImage image;
  std::unique_ptr<Handle> local1, global1, local2, global2, local_prefixed;
  bool existed = true;
  {
    SessionGuard s(1);
    ASSERT_TRUE(Sys().ipc->CreateMutex(u"Guard", &local1, &existed).ok());
    ASSERT_TRUE(Sys().ipc->CreateMutex(u"Global\\Guard", &global1, &existed).ok());
    // The plain "Guard" made just before lives in the session's namespace, so it does not count as
    // this one.
    EXPECT_FALSE(existed);
    ASSERT_TRUE(Sys().ipc->CreateMutex(u"Local\\Guard", &local_prefixed, &existed).ok());
    EXPECT_TRUE(existed);  // "Local\" is the session's own namespace
  }
  {
    SessionGuard s(2);
    ASSERT_TRUE(Sys().ipc->CreateMutex(u"Guard", &local2, &existed).ok());
    // The variable was true after the first block, so a call that failed to set it would be
    // noticed.
    EXPECT_FALSE(existed);
    ASSERT_TRUE(Sys().ipc->CreateMutex(u"Global\\Guard", &global2, &existed).ok());
    EXPECT_TRUE(existed);
  }
  struct stat st;
  EXPECT_EQ(stat(image.Path("objects/Global/mutex-Guard").c_str(), &st), 0);
  EXPECT_EQ(stat(image.Path("objects/Session1/mutex-Guard").c_str(), &st), 0);
  EXPECT_EQ(stat(image.Path("objects/Session2/mutex-Guard").c_str(), &st), 0);
}

TEST(IpcPosixTest, LeftoverBlockFileIsNotAnOpenMapping) {
  kfptest::ScopedImage image;
  // What a crashed process leaves behind: the file, but no lock on it.
  image.Write("objects/Global/section-Left", std::string(64, '\x01'));
  std::unique_ptr<SharedMemory> view;
  EXPECT_EQ(Sys().ipc->OpenSharedMemory(u"Global\\Left", 64, &view).code, kErrFileNotFound);
  bool existed = true;
  ASSERT_TRUE(Sys().ipc->CreateSharedMemory(u"Global\\Left", 64, &view, &existed).ok());
  EXPECT_FALSE(existed);
  // The leftover file was filled with ones, so a zero here shows that the old content was not
  // taken over.
  EXPECT_EQ(view->data()[0], 0);
}

}  // namespace
