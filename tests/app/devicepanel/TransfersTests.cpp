// The pieces the inspector's tabs share: a transfer's progress and how its
// bar shows it, cancelling from the bar, and the message that stands in a
// tab's list.
#include <gtest/gtest.h>

#include <QtGui/QPixmap>
#include <QtTest/QSignalSpy>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <atomic>
#include <chrono>
#include <memory>

#include "QtTestSupport.h"
#include "foundation/Task.h"
#include "devicepanel/FileTransfer.h"
#include "devicepanel/PaneMessage.h"
#include "devicepanel/TransferBar.h"

namespace tolvane {
namespace {

using testing::qtApplication;
using testing::runEvents;

// Builds a progress value from its counts. The path is optional, since most checks here turn on
// the counts alone, and any other field keeps its default.
TransferProgress transfersProgress(std::int64_t files, std::int64_t bytes, std::string path = {}) {
    TransferProgress progress;
    progress.files = files;
    progress.bytes = bytes;
    progress.path = std::move(path);
    return progress;
}

TEST(TransfersTest, ProgressTextSaysConnectingOnlyUntilAFileOrAByteHasMoved) {
    qtApplication();
    struct Case {
        std::int64_t files;
        std::int64_t bytes;
        const char* text;
    };
    // "Connecting…" needs both counts at zero: 740 bytes with no file finished already switches to
    // counts. The word "files" stays plural even for one, while the byte part has forms of its
    // own, such as "1 byte" and "Zero KB". Sizes use decimal units, so 1,500,000 bytes read as 1.5
    // MB.
    const Case cases[] = {
        {0, 0, "Connecting…"},
        {0, 740, "0 files · 740 bytes"},
        {3, 0, "3 files · Zero KB"},
        {1, 1, "1 files · 1 byte"},
        {12, 1'500'000, "12 files · 1.5 MB"},
        // More files than an int holds are still counted in full.
        {5'000'000'000, 2'000'000'000, "5000000000 files · 2 GB"},
    };
    for (const auto& c : cases) {
        FileTransfer transfer(QStringLiteral("Downloading"));
        // A path is set in every case, the 0/0 one included, so a path alone doesn't end
        // "Connecting…".
        transfer.setProgress(transfersProgress(c.files, c.bytes, "Documents/a.txt"));
        EXPECT_EQ(transfer.progressText().toStdString(), c.text)
            << c.files << " files, " << c.bytes << " bytes";
    }
}

TEST(TransfersTest, ANewTransferStartsAtZeroWithNoTaskAndItsBarReadsConnecting) {
    qtApplication();
    auto transfer = std::make_shared<FileTransfer>(QStringLiteral("Uploading Container"));
    EXPECT_EQ(transfer->progress(), TransferProgress{});
    EXPECT_FALSE(transfer->task().valid());
    TransferBar bar(transfer);
    bar.show();
    runEvents();
    EXPECT_EQ(bar.titleLabel()->text(), QStringLiteral("Uploading Container"));
    EXPECT_EQ(bar.progressLabel()->text(), QStringLiteral("Connecting…"));
    EXPECT_EQ(bar.cancelButton()->text(), QStringLiteral("Cancel"));
}

TEST(TransfersTest, OnlyAChangedProgressNotifiesAndRedrawsTheBar) {
    qtApplication();
    auto transfer = std::make_shared<FileTransfer>(QStringLiteral("Downloading"));
    TransferBar bar(transfer);
    // The spy is attached after the bar is built, so it counts only what the calls below cause. No
    // events are run in this test: the signal, the redraw and the new label text must all happen
    // inside setProgress itself.
    QSignalSpy changes(transfer.get(), &FileTransfer::progressChanged);

    transfer->setProgress(TransferProgress{});  // what it already holds
    EXPECT_EQ(changes.count(), 0);
    transfer->setProgress(transfersProgress(2, 4096, "a"));
    transfer->setProgress(transfersProgress(2, 4096, "a"));
    // Of the two identical calls only the first changes the held value, so one signal and one
    // redraw come from both. The label's "4 KB" is 4096 bytes rounded in decimal units.
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(bar.progressRedraws(), 1);
    EXPECT_EQ(bar.progressLabel()->text(), QStringLiteral("2 files · 4 KB"));
    // The path isn't shown, but a new path is still a new value.
    transfer->setProgress(transfersProgress(2, 4096, "b"));
    EXPECT_EQ(changes.count(), 2);
    EXPECT_EQ(bar.progressRedraws(), 2);
}

TEST(TransfersTest, CancelDoesNothingBeforeTheTaskIsSetThenStopsTheTaskAndKeepsTheBar) {
    qtApplication();
    auto transfer = std::make_shared<FileTransfer>(QStringLiteral("Downloading"));
    // The holder owns the bar as its child, so the single delete at the end destroys both.
    auto* holder = new QWidget;
    auto* bar = new TransferBar(transfer, holder);
    holder->show();
    runEvents();

    bar->cancelButton()->click();  // no task yet
    runEvents();
    EXPECT_TRUE(bar->isVisible());

    // Atomic because the task writes it while the test runs on. It shows that the cancellation
    // reached the task's body, which the handle's isCancelled() alone would not prove.
    std::atomic<bool> sawCancellation{false};
    transfer->setTask(Task<>::spawn([&sawCancellation] {
        try {
            // An hour is far beyond the 30 seconds waited below, so the task can end in time only
            // if cancelling wakes the sleep.
            this_task::sleep(std::chrono::hours(1));
        } catch (const CancellationError&) {
            sawCancellation = true;
            // Rethrown so that the task ends through the cancellation and not as work that
            // completed normally.
            throw;
        }
    }));
    EXPECT_FALSE(transfer->task().isCancelled());
    bar->cancelButton()->click();
    EXPECT_TRUE(transfer->task().isCancelled());
    // The click only asks for the stop. The body still has to wake, set the flag and unwind, so
    // the flag is read after this wait.
    ASSERT_TRUE(transfer->task().waitFor(std::chrono::seconds(30)));
    EXPECT_TRUE(sawCancellation);
    // The tab removes the bar once the work has ended; the bar stays meanwhile.
    runEvents();
    EXPECT_TRUE(bar->isVisible());
    delete holder;
}

TEST(TransfersTest, TheTransferOutlivesTheBarThatShowedIt) {
    qtApplication();
    auto transfer = std::make_shared<FileTransfer>(QStringLiteral("Downloading"));
    std::weak_ptr<FileTransfer> weak = transfer;
    {
        auto bar = std::make_unique<TransferBar>(transfer);
        // From here the bar holds the only strong reference. The transfer must stay usable through
        // bar->transfer() and be destroyed together with the bar, which the weak pointer shows
        // without keeping it alive.
        transfer.reset();
        EXPECT_FALSE(weak.expired()) << "the bar still holds it";
        bar->transfer()->setProgress(transfersProgress(1, 10));
        EXPECT_EQ(bar->progressLabel()->text(), QStringLiteral("1 files · 10 bytes"));
    }
    EXPECT_TRUE(weak.expired());
}

TEST(TransfersTest, PaneMessageShowsItsDetailOnlyWhenGivenWithCentredLines) {
    qtApplication();
    PaneMessage bare(QStringLiteral("No Crash Reports"), std::nullopt, "square.grid.2x2");
    bare.resize(280, 400);
    bare.show();
    runEvents();
    EXPECT_EQ(bare.title(), QStringLiteral("No Crash Reports"));
    EXPECT_FALSE(bare.detail().has_value());
    // Without a detail there is no label at all, not a hidden one, so callers must expect null
    // here.
    EXPECT_EQ(bare.detailLabel(), nullptr);
    ASSERT_FALSE(bare.symbolLabel()->pixmap().isNull());
    EXPECT_TRUE(bare.titleLabel()->alignment() & Qt::AlignHCenter);

    const QString long_ = QStringLiteral(
        "The device didn’t answer. Make sure it is unlocked and trusts this computer. Then try again.");
    PaneMessage detailed(QStringLiteral("Couldn’t Read Apps"), long_, "exclamationmark.triangle");
    detailed.resize(200, 400);
    detailed.show();
    runEvents();
    ASSERT_TRUE(detailed.detail().has_value());
    EXPECT_EQ(*detailed.detail(), long_);
    ASSERT_NE(detailed.detailLabel(), nullptr);
    EXPECT_TRUE(detailed.detailLabel()->wordWrap());
    EXPECT_TRUE(detailed.detailLabel()->alignment() & Qt::AlignHCenter);
    // Several lines within the narrow pane, the whole stack in its middle.
    EXPECT_GT(detailed.detailLabel()->height(), 2 * detailed.detailLabel()->fontMetrics().height());
    EXPECT_LE(detailed.detailLabel()->width(), 200);
    const int top = detailed.symbolLabel()->geometry().top();
    const int bottom = detailed.detailLabel()->geometry().bottom();
    // Compares the gap above the symbol with the gap below the detail. QRect::bottom() is the last
    // row inside the rectangle, so a label ending at 299 in a pane of 400 gives 101 for a gap of
    // 100; the tolerance of 4 takes in that one and any rounding.
    EXPECT_NEAR(top, detailed.height() - bottom, 4);
}

}  // namespace
}  // namespace tolvane
