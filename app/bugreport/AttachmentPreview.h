#pragma once
// A look at the attachments of a bug report, one at a time: a picture shown
// whole within the window, a movie by its symbol and name, with Previous and
// Next stepping through them all in order. Escape or the window's close
// button ends it.
//
//   auto* preview = new AttachmentPreview(files, clicked, sheet);
//   connect(preview, &QDialog::finished, …);  // the sheet forgets its file
#include <QtWidgets/QDialog>
#include <filesystem>
#include <vector>

#include "bugreports/BugReportSubmission.h"

class QLabel;
class QPushButton;

namespace tolvane {

class AttachmentPreview : public QDialog {
    Q_OBJECT
  public:
    using Attachment = BugReportSubmission::Attachment;

    // Opens on the attachment at `url` (the first one when none is).
    AttachmentPreview(std::vector<Attachment> attachments, const std::filesystem::path& url,
                      QWidget* parent = nullptr);

    // The file shown now.
    const std::filesystem::path& current() const { return attachments_[index_].url; }
    void step(int by);

    QLabel* picture() const { return picture_; }
    QPushButton* previousButton() const { return previous_; }
    QPushButton* nextButton() const { return next_; }

    static constexpr int longestSide = 720;

  private:
    void showAttachment(std::size_t index);

    std::vector<Attachment> attachments_;
    std::size_t index_ = 0;
    QLabel* picture_ = nullptr;
    QLabel* name_ = nullptr;
    QPushButton* previous_ = nullptr;
    QPushButton* next_ = nullptr;
};

}  // namespace tolvane
