// Registered window messages (windows and message boxes are backend-only:
// a test machine has no desktop to show them on).
#include <gtest/gtest.h>

#include "base/text.h"
#include "platform/platform.h"
#include "support/platform_scratch.h"

namespace {

using namespace kfp;

TEST(UiTest, RegisteredMessagesAreStableAndIgnoreCase) {
  u16string name = kfptest::UniqueName("kfptest message");
  uint32_t id = Sys().ui->RegisterWindowMessage(name);
  EXPECT_GE(id, 0xC000u);
  EXPECT_LE(id, 0xFFFFu);
  EXPECT_EQ(Sys().ui->RegisterWindowMessage(name), id);
  EXPECT_EQ(Sys().ui->RegisterWindowMessage(ToUpper(name)), id);
  uint32_t other = Sys().ui->RegisterWindowMessage(name + u" other");
  EXPECT_GE(other, 0xC000u);
  EXPECT_NE(other, id);
}

}  // namespace
