#include "devicepanel/FileTransfer.h"

#include <algorithm>
#include <limits>

#include "logging/LogFile.h"

namespace tolvane {

FileTransfer::FileTransfer(QString title) : title_(std::move(title)) {}

void FileTransfer::setProgress(const TransferProgress& progress) {
    if (progress == progress_) return;
    progress_ = progress;
    Q_EMIT progressChanged();
}

QString FileTransfer::progressText() const {
    if (progress_.files == 0 && progress_.bytes == 0) return tr("Connecting…");
    // One format for both counts, so a translation can give the file count
    // its plural forms (chosen by the count, which is written out in full).
    const int pluralCount =
        static_cast<int>(std::min<std::int64_t>(progress_.files, std::numeric_limits<int>::max()));
    return tr("%1 files · %2", "file count, then the bytes moved", pluralCount)
        .arg(QString::number(progress_.files), byteCountText(progress_.bytes));
}

QString FileTransfer::byteCountText(std::int64_t bytes) {
    return QString::fromStdString(fileByteCountText(bytes));
}

}  // namespace tolvane
