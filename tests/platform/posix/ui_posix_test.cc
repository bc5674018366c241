// Posix-only window behaviour: what the image records and answers.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "support/posix/scoped_image.h"

namespace {

using namespace kfp;

// Drives the window services through files of a scratch image: a test writes the windows and
// answers it wants and reads back the messages and logs the backend kept. GoogleTest builds the
// fixture anew for each test, so ids and box counts start over with a new image.
class UiPosixTest : public ::testing::Test {
 protected:
  Ui* ui() { return Sys().ui; }
  kfptest::ScopedImage image_;
};

TEST_F(UiPosixTest, RegisteredMessagesAreKeptInTheImage) {
  EXPECT_EQ(ui()->RegisterWindowMessage(u"First"), 0xC000u);
  EXPECT_EQ(ui()->RegisterWindowMessage(u"Second"), 0xC001u);
  // Another case finds the first entry: the id stays C000 and the file keeps the spelling First.
  EXPECT_EQ(ui()->RegisterWindowMessage(u"FIRST"), 0xC000u);
  EXPECT_EQ(ui()->RegisterWindowMessage(u""), 0u);
  EXPECT_EQ(image_.Read("ui/messages"), "C000 First\nC001 Second\n");
}

TEST_F(UiPosixTest, WindowsComeFromTheImageAndPostsAreLogged) {
  EXPECT_EQ(ui()->FindWindow(u"FleetPatchMainWindow"), 0u);
  image_.Write("ui/windows", "Other Window\nFleetPatchMainWindow\n");
  // The handle is the window's line number counted from 1, so the second line gives 2.
  WindowHandle w = ui()->FindWindow(u"FleetPatchMainWindow");
  EXPECT_EQ(w, 2u);
  EXPECT_EQ(ui()->FindWindow(u"fleetpatchmainwindow"), 2u);
  EXPECT_EQ(ui()->FindWindow(u"Fleet"), 0u);

  EXPECT_TRUE(ui()->PostMessage(kBroadcastWindow, 0xC001, 0, 0));
  EXPECT_TRUE(ui()->PostMessage(w, 0xC000, 7, -1));
  EXPECT_FALSE(ui()->PostMessage(99, 0xC000, 0, 0));  // no such window
  EXPECT_EQ(image_.Read("ui/posted.log"), "ffff c001 0 0\n2 c000 7 -1\n");
}

TEST_F(UiPosixTest, MessageBoxesAreLoggedAndAnsweredFromTheImage) {
  EXPECT_EQ(ui()->MessageBox(u"Text", u"Caption", 0), 1);  // IDOK without an answer
  // The box above already counted as the first, so the next one takes line two, 7.
  image_.Write("ui/messagebox-answer", "6\n7\n");
  EXPECT_EQ(ui()->MessageBox(u"two\r\nlines\t!", u"Q", 0x24), 7);  // second box, second line
  EXPECT_EQ(ui()->MessageBox(u"third", u"Q", 0x24), 7);            // past the end: the last
  EXPECT_EQ(ui()->MessageBox(u"owned", u"Q", 0x40, 0x2a), 7);      // over a window
  // The style is logged in decimal (0x24 gives 36) and an owner window adds a hex field. Breaks
  // and tabs in the text are escaped, which keeps a box on one line.
  EXPECT_EQ(image_.Read("ui/messagebox.log"),
            "Caption\tText\t0\n"
            "Q\ttwo\\r\\nlines\\t!\t36\n"
            "Q\tthird\t36\n"
            "Q\towned\t64\t2a\n");
}

TEST_F(UiPosixTest, FirstAnswerLineServesTheFirstBox) {
  image_.Write("ui/messagebox-answer", "2\n");
  EXPECT_EQ(ui()->MessageBox(u"a", u"b", 1), 2);
  EXPECT_EQ(ui()->MessageBox(u"a", u"b", 1), 2);
}

}  // namespace
