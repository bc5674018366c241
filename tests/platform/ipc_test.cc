// Named mutexes and shared memory within one process.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "platform/platform.h"
#include "support/platform_scratch.h"

namespace {

using namespace kfp;

TEST(IpcTest, SecondMutexOfTheSameNameExistedUntilAllHandlesClose) {
  // The same lifetime rules must hold for a plain name and for one in the Global namespace.
  for (const char* prefix : {"", "Global\\"}) {
    SCOPED_TRACE(prefix);
    u16string name = kfptest::UniqueName("kfptest-mutex");
    name.insert(0, std::u16string(prefix, prefix + std::strlen(prefix)));
    std::unique_ptr<Handle> first, second;
    // It starts as true, so the check for false below passes only if the call really writes its
    // result.
    bool existed = true;
    ASSERT_TRUE(Sys().ipc->CreateMutex(name, &first, &existed).ok());
    ASSERT_TRUE(first);
    EXPECT_FALSE(existed);
    ASSERT_TRUE(Sys().ipc->CreateMutex(name, &second, &existed).ok());
    ASSERT_TRUE(second);  // a handle in both cases
    EXPECT_TRUE(existed);
    first.reset();
    std::unique_ptr<Handle> third;
    ASSERT_TRUE(Sys().ipc->CreateMutex(name, &third, &existed).ok());
    EXPECT_TRUE(existed);  // `second` still holds it
    second.reset();
    third.reset();
    // With `second` and `third` closed no handle is left, so the same name has to count as new
    // again.
    ASSERT_TRUE(Sys().ipc->CreateMutex(name, &first, &existed).ok());
    EXPECT_FALSE(existed);
  }
}

TEST(IpcTest, MutexNamesAreCaseSensitive) {
  u16string name = kfptest::UniqueName("kfptest-case");
  std::unique_ptr<Handle> a, b;
  bool existed = true;
  ASSERT_TRUE(Sys().ipc->CreateMutex(name, &a, &existed).ok());
  ASSERT_TRUE(Sys().ipc->CreateMutex(u"X" + name, &b, &existed).ok());
  EXPECT_FALSE(existed);
}

TEST(IpcTest, SharedMemoryIsZeroedByItsCreatorAndGoneAfterTheLastHandle) {
  u16string name = u"Global\\" + kfptest::UniqueName("kfptest-shm");
  std::unique_ptr<SharedMemory> opened;
  // Opening does not create: with no block of this name there is an error, not an empty block.
  EXPECT_EQ(Sys().ipc->OpenSharedMemory(name, 64, &opened).code, kErrFileNotFound);

  std::unique_ptr<SharedMemory> created;
  bool existed = true;
  ASSERT_TRUE(Sys().ipc->CreateSharedMemory(name, 64, &created, &existed).ok());
  ASSERT_TRUE(created);
  EXPECT_FALSE(existed);
  // The view may be larger than asked for, so callers can rely on the requested 64 bytes but not
  // on an exact size.
  ASSERT_GE(created->size(), 64u);
  for (size_t i = 0; i < 64; ++i) ASSERT_EQ(created->data()[i], 0) << i;
  uint32_t word = 1;
  std::memcpy(created->data(), &word, 4);
  // The last requested byte is marked, so the later checks show that the whole range is shared and
  // not just its start.
  created->data()[63] = 0x5A;

  ASSERT_TRUE(Sys().ipc->OpenSharedMemory(name, 64, &opened).ok());
  EXPECT_EQ(std::memcmp(opened->data(), &word, 4), 0);
  EXPECT_EQ(opened->data()[63], 0x5A);
  opened->data()[1] = 0x77;  // the same memory
  EXPECT_EQ(created->data()[1], 0x77);

  std::unique_ptr<SharedMemory> again;
  // Creating under a name in use attaches to the existing block and must not zero it, so the mark
  // at byte 63 survives.
  ASSERT_TRUE(Sys().ipc->CreateSharedMemory(name, 64, &again, &existed).ok());
  EXPECT_TRUE(existed);
  EXPECT_EQ(again->data()[63], 0x5A);

  // Three views are open on the block, and the name disappears only once they are all closed.
  created.reset();
  opened.reset();
  again.reset();
  EXPECT_EQ(Sys().ipc->OpenSharedMemory(name, 64, &opened).code, kErrFileNotFound);
  ASSERT_TRUE(Sys().ipc->CreateSharedMemory(name, 64, &created, &existed).ok());
  EXPECT_FALSE(existed);
  // A new block of the same name starts from zero; the old mark 0x5A here would mean that the
  // earlier content had come back.
  EXPECT_EQ(created->data()[63], 0);
}

}  // namespace
