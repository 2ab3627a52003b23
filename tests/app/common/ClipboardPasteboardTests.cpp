// The windowed app's general pasteboard is the desktop's clipboard: a
// picture arrives with its pixels, a text from any thread, and clearing
// empties it.
#include <gtest/gtest.h>

#include <QtGui/QClipboard>
#include <QtGui/QImage>
#include <QtWidgets/QApplication>
#include <thread>

#include "QtTestSupport.h"
#include "common/ClipboardPasteboard.h"
#include "Deadlines.h"

using namespace tolvane;
using namespace tolvane::testing;

TEST(ClipboardPasteboard, PicturesAndTextsReachTheDesktopsClipboard) {
    qtApplication();
    ClipboardPasteboard pasteboard;
    auto picture = std::make_shared<RGBAImage>();
    picture->width = 2;
    picture->height = 1;
    picture->pixels = {255, 0, 0, 255, 0, 0, 255, 255};  // red, blue
    pasteboard.clearContents();
    pasteboard.writeImage(picture);
    const QImage copied = QApplication::clipboard()->image().convertToFormat(QImage::Format_RGBA8888);
    ASSERT_EQ(copied.size(), QSize(2, 1));
    EXPECT_EQ(copied.pixelColor(0, 0), QColor(255, 0, 0));
    EXPECT_EQ(copied.pixelColor(1, 0), QColor(0, 0, 255));

    // From another thread, as a task writes a link.
    EndingThread([&] { pasteboard.writeString("http://127.0.0.1:47824/"); }).join();
    ASSERT_TRUE(runEventsUntil([] { return QApplication::clipboard()->text() == "http://127.0.0.1:47824/"; }));

    pasteboard.clearContents();
    EXPECT_TRUE(QApplication::clipboard()->text().isEmpty());
    EXPECT_TRUE(QApplication::clipboard()->image().isNull());
}
