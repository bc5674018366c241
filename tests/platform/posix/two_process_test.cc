// A second process sees this one's mutexes, shared memory and registry
// values at once, and this one sees what the second left behind.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "base/text.h"
#include "platform/platform.h"
#include "support/posix/scoped_image.h"

namespace {

using namespace kfp;

constexpr const char16_t* kKey = u"SOFTWARE\\Kelo\\KELO Fleet Patch";

// Runs `body` in a forked child (sharing the image); its result is the
// child's exit code. The child says when it is ready and then waits for the
// parent's go, so that the parent can look at what the child holds.
class ForkedChild {
 public:
  template <typename Body, typename Ready>
  ForkedChild(Body body, Ready ready) {
    if (pipe(to_parent_) != 0 || pipe(to_child_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      int code = body();
      char c = 'r';
      if (write(to_parent_[1], &c, 1) != 1) _exit(100);
      if (read(to_child_[0], &c, 1) != 1) _exit(101);
      ready();
      _exit(code);
    }
  }
  bool WaitReady() {
    char c;
    return pid_ > 0 && read(to_parent_[0], &c, 1) == 1;
  }
  int Finish() {
    char c = 'g';
    if (write(to_child_[1], &c, 1) != 1) return -1;
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_ || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }
  ~ForkedChild() {
    for (int fd : {to_parent_[0], to_parent_[1], to_child_[0], to_child_[1]})
      if (fd >= 0) close(fd);
  }

 private:
  pid_t pid_ = -1;
  int to_parent_[2] = {-1, -1};
  int to_child_[2] = {-1, -1};
};

TEST(TwoProcessTest, ObjectsAndValuesAreSharedBetweenProcesses) {
  kfptest::ScopedImage image;
  std::unique_ptr<Handle> mutex;
  bool existed = true;
  ASSERT_TRUE(Sys().ipc->CreateMutex(u"Global\\KFPCORE MODULE UNIQUE USER", &mutex, &existed).ok());
  ASSERT_FALSE(existed);
  std::unique_ptr<SharedMemory> block;
  ASSERT_TRUE(
      Sys()
          .ipc->CreateSharedMemory(u"Global\\KELO_FLEETPATCH_SHARED_MEMORY", 64, &block, &existed)
          .ok());
  uint32_t one = 1;
  std::memcpy(block->data(), &one, 4);
  std::unique_ptr<RegKey> key;
  ASSERT_TRUE(Sys().registry->CreateKey(RegRoot::kLocalMachine, kKey, RegView::k32, &key).ok());
  uint32_t updating = 1;
  ASSERT_TRUE(key->SetValue(u"KFPIsUpdating", kRegDword, &updating, 4).ok());

  std::unique_ptr<Handle> child_mutex;  // lives in the child only
  ForkedChild child(
      [&] {
        int fails = 0;
        std::unique_ptr<Handle> m;
        bool ex = false;
        if (!Sys().ipc->CreateMutex(u"Global\\KFPCORE MODULE UNIQUE USER", &m, &ex).ok() || !ex)
          fails |= 1;
        std::unique_ptr<SharedMemory> view;
        if (!Sys().ipc->OpenSharedMemory(u"Global\\KELO_FLEETPATCH_SHARED_MEMORY", 64, &view).ok())
          fails |= 2;
        else if (view->data()[0] != 1) fails |= 4;
        else view->data()[4] = 0x42;  // seen by the parent
        std::unique_ptr<RegKey> k;
        uint32_t type = 0;
        std::vector<uint8_t> data;
        if (!Sys().registry->OpenKey(RegRoot::kLocalMachine, kKey, RegView::k32, true, &k).ok() ||
            !k->QueryValue(u"kfpisupdating", &type, &data).ok() || type != kRegDword ||
            data != std::vector<uint8_t>({1, 0, 0, 0}))
          fails |= 8;
        else if (!k->SetValue(u"CurrentStep", kRegDword, &updating, 4).ok()) fails |= 16;
        if (!Sys().ipc->CreateMutex(u"Session Child", &child_mutex, &ex).ok() || ex) fails |= 32;
        return fails;
      },
      [] {});
  ASSERT_TRUE(child.WaitReady());
  bool seen = false;
  std::unique_ptr<Handle> probe;
  ASSERT_TRUE(Sys().ipc->CreateMutex(u"Session Child", &probe, &seen).ok());
  EXPECT_TRUE(seen);  // held by the child
  probe.reset();
  EXPECT_EQ(block->data()[4], 0x42);
  uint32_t type = 0;
  std::vector<uint8_t> data;
  EXPECT_TRUE(key->QueryValue(u"CurrentStep", &type, &data).ok());
  EXPECT_EQ(child.Finish(), 0);

  // The child's handles ended with it.
  ASSERT_TRUE(Sys().ipc->CreateMutex(u"Session Child", &probe, &seen).ok());
  EXPECT_FALSE(seen);
}

// Two processes writing different keys of one INI file lose none of them.
TEST(TwoProcessTest, ConcurrentProfileWritesKeepEveryKey) {
  kfptest::ScopedImage image;
  ASSERT_TRUE(Sys().files->CreateDirectory(u"C:\\Data").ok());
  const u16string file = u"C:\\Data\\list.ini";
  constexpr int kKeys = 40;
  auto writer = [&](const char16_t* prefix) {
    return [=] {
      int fails = 0;
      for (int i = 0; i < kKeys; ++i) {
        u16string key = prefix + Widen(std::to_string(i).c_str());
        if (!Sys().profile->WriteString(u"Model", key, u"1", file)) ++fails;
      }
      return fails;
    };
  };
  ForkedChild a(writer(u"a"), [] {});
  ForkedChild b(writer(u"b"), [] {});
  ASSERT_TRUE(a.WaitReady());
  ASSERT_TRUE(b.WaitReady());
  EXPECT_EQ(a.Finish(), 0);
  EXPECT_EQ(b.Finish(), 0);
  int missing = 0;
  for (const char16_t* prefix : {u"a", u"b"})
    for (int i = 0; i < kKeys; ++i)
      if (Sys().profile->GetInt(u"Model", prefix + Widen(std::to_string(i).c_str()), 0, file) != 1)
        ++missing;
  EXPECT_EQ(missing, 0);
}

}  // namespace
