#pragma once
// The sheet in which the user writes a bug report: what happened, the
// reply address, the attachments strip (the window's picture, the user's
// pictures and movies, dropped or picked), whether diagnostics go along,
// and Send, or "Open GitHub Issue" instead. After a report is accepted it
// thanks the user. Every field it shows is the draft's and every button one
// of the draft's operations; of its own it keeps only whether the file
// picker is open, whether a drag hovers over the strip, and which file the
// preview shows.
//
//   auto* sheet = new BugReportSheet(model, draft, window);
//   sheet->open();   // finished() when it goes, however it goes
//
// An approval request that waits meanwhile is shown over it by the
// window's approval presenter, which takes the topmost sheet for its host.
#include <QtCore/QPointer>
#include <QtWidgets/QDialog>
#include <QtWidgets/QScrollArea>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAbstractButton;
class QCheckBox;
class QLabel;
class QLayout;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QHBoxLayout;

namespace tolvane {

class AppModel;
class AttachmentPreview;
class AttachmentTile;
class BugReportDraft;

// The attachments strip: scrolls sideways and takes dropped files.
class AttachmentStrip : public QScrollArea {
    Q_OBJECT
  public:
    explicit AttachmentStrip(QWidget* parent = nullptr);
    bool dropTargeted() const { return dropTargeted_; }

  Q_SIGNALS:
    void dropped(const std::vector<std::filesystem::path>& files);

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    void setDropTargeted(bool targeted);
    bool dropTargeted_ = false;
};

class BugReportSheet : public QDialog {
    Q_OBJECT
  public:
    BugReportSheet(std::shared_ptr<AppModel> model, BugReportDraft* draft, QWidget* parent = nullptr);
    ~BugReportSheet() override;

    BugReportDraft* draft() const;

    // The file picker, replaceable in tests: the files chosen, none when
    // it was cancelled.
    std::function<std::vector<std::filesystem::path>(QWidget*)> chooseFiles;

    // Escape, the window's close button and "Cancel": the draft closes and
    // its folder goes.
    void reject() override;

    bool picking() const { return picking_; }
    const std::optional<std::filesystem::path>& previewURL() const { return previewURL_; }
    AttachmentPreview* preview() const;
    // Shows the file in the preview, over the other attachments.
    void setPreviewURL(std::optional<std::filesystem::path> url);

    // The controls, for tests.
    QWidget* form() const { return form_; }
    QWidget* sentFace() const { return sent_; }
    QPlainTextEdit* descriptionEditor() const { return description_; }
    QLineEdit* emailField() const { return email_; }
    AttachmentStrip* strip() const { return strip_; }
    std::vector<AttachmentTile*> tiles() const;
    QWidget* savingPlaceholder() const { return saving_; }
    QAbstractButton* addTile() const { return add_; }
    QCheckBox* diagnosticsToggle() const { return diagnostics_; }
    QLabel* errorLabel() const { return error_; }
    // The count and the limit of a description past it; hidden otherwise.
    QLabel* lengthLabel() const { return length_; }
    QPushButton* gitHubButton() const { return gitHub_; }
    QProgressBar* progressBar() const { return progress_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* sendButton() const { return send_; }
    QLabel* thanksLabel() const { return thanks_; }
    QPushButton* doneButton() const { return done_; }

    // "Sending… 42%": the fraction in whole percent, cut, not rounded.
    static QString progressTooltip(double fraction);
    // The sent face's line, with the address trimmed of blanks and tabs.
    static QString thanksText(const std::string& email);

    static constexpr int sheetWidth = 560;

  private:
    void buildForm();
    QLayout* formHeader();
    QLayout* descriptionSection();
    QLayout* emailSection();
    QLayout* attachmentsSection();
    QLayout* diagnosticsSection();
    QWidget* errorSection();
    QLayout* formFooter();
    void buildSent();
    void refresh();
    void rebuildStrip();
    void pick();
    void openGitHubIssue();
    void done();

    std::shared_ptr<AppModel> model_;
    QPointer<BugReportDraft> draft_;
    bool picking_ = false;
    std::optional<std::filesystem::path> previewURL_;
    QPointer<AttachmentPreview> preview_;

    QWidget* form_ = nullptr;
    QWidget* formFace_ = nullptr;
    QWidget* sent_ = nullptr;
    QPlainTextEdit* description_ = nullptr;
    QLineEdit* email_ = nullptr;
    AttachmentStrip* strip_ = nullptr;
    QWidget* stripContent_ = nullptr;
    QHBoxLayout* stripRow_ = nullptr;
    QWidget* saving_ = nullptr;
    QAbstractButton* add_ = nullptr;
    std::vector<QPointer<AttachmentTile>> tiles_;
    QCheckBox* diagnostics_ = nullptr;
    QPushButton* showFiles_ = nullptr;
    QWidget* errorRow_ = nullptr;
    QLabel* error_ = nullptr;
    QLabel* length_ = nullptr;
    QPushButton* gitHub_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* send_ = nullptr;
    QLabel* thanks_ = nullptr;
    QPushButton* done_ = nullptr;
};

}  // namespace tolvane
