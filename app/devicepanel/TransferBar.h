#pragma once
// The bar a tab shows under its buttons while a transfer runs: a spinner,
// the transfer's title and progress, and "Cancel". Cancel asks the
// transfer's task to stop and leaves the bar: the tab removes it once the
// cancelled work has ended.
//
//   auto* bar = new TransferBar(transfer, this);
#include <QtWidgets/QWidget>
#include <memory>

class QLabel;
class QPushButton;

namespace tolvane {

class FileTransfer;

class TransferBar : public QWidget {
    Q_OBJECT
  public:
    explicit TransferBar(std::shared_ptr<FileTransfer> transfer, QWidget* parent = nullptr);

    const std::shared_ptr<FileTransfer>& transfer() const { return transfer_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* progressLabel() const { return progress_; }
    QPushButton* cancelButton() const { return cancel_; }
    // How often the progress line was written since the bar was made.
    int progressRedraws() const { return redraws_; }

  private:
    void showProgress();

    std::shared_ptr<FileTransfer> transfer_;
    QLabel* title_ = nullptr;
    QLabel* progress_ = nullptr;
    QPushButton* cancel_ = nullptr;
    int redraws_ = 0;
};

}  // namespace tolvane
