#pragma once
// The bug report being written: what happened, the reply address, the files
// to attach (the window's picture first, then the user's own pictures and
// movies), whether diagnostics go along, and how sending stands. The draft
// owns a temporary folder of its own ("Tolvane-Bug-Report-<id>") for the
// window's picture and the diagnostics shown to the user, and removes it
// when it is closed; folders that outlived their draft are swept by the
// next one once they are an hour old.
//
//   auto draft = std::make_unique<BugReportDraft>(email, picture);
//   draft->add({movie});
//   draft->send(model);     // phase: sending(…) then sent, or editing with error
//   draft->close(false);    // once; cancels the upload, removes the folder
//
// Every field lives on the main thread; writing the picture, gathering
// diagnostics and the upload run on tasks of their own and report back
// there. A write that stores the value already held tells nobody.
#include <QtCore/QObject>
#include <QtGui/QImage>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bugreports/BugReportSender.h"
#include "bugreports/BugReportSubmission.h"
#include "foundation/Task.h"
#include "foundation/Uuid.h"

namespace tolvane {

class AppModel;
class UserDefaults;

class BugReportDraft : public QObject {
    Q_OBJECT
  public:
    using Attachment = BugReportSubmission::Attachment;
    using Files = std::map<std::string, std::string>;

    struct Phase {
        enum class Kind { sending, editing, sent };
        Kind kind = Kind::editing;
        double fraction = 0;  // of the upload, while sending

        static Phase sending(double fraction) { return {Kind::sending, fraction}; }
        static Phase editing() { return {Kind::editing, 0}; }
        static Phase sent() { return {Kind::sent, 0}; }
        bool isSending() const { return kind == Kind::sending; }
        bool operator==(const Phase& other) const {
            return kind == other.kind && (kind != Kind::sending || fraction == other.fraction);
        }
    };

    // What the draft reaches outside the app, replaceable in tests.
    struct Services {
        // The reporting service; none when there is none to send to.
        std::function<std::optional<BugReportSender>(AppModel&)> sender;
        // The diagnostics that would be sent, with the system report; blocks.
        std::function<Files(AppModel&)> diagnostics;
        // Selects the files in the desktop's file manager; blocks. Whether
        // anything showed them.
        std::function<bool(const std::vector<std::filesystem::path>&)> reveal;
    };
    static const Services& services();
    // Empty members keep the defaults.
    static void setServices(Services services);
    // The service this build names or, when it names none, the one the user
    // default "bugReportServiceAddress" names (an http or https address).
    static std::optional<BugReportSender> configuredSender(const UserDefaults& defaults);

    // Starts writing the picture, when there is one, into the folder.
    BugReportDraft(std::string email, std::optional<QImage> window, QObject* parent = nullptr);
    // A draft left open closes as Cancel does.
    ~BugReportDraft() override;

    const Uuid& id() const { return id_; }
    const std::string& description() const { return description_; }
    void setDescription(std::string text);
    const std::string& email() const { return email_; }
    void setEmail(std::string text);
    const std::vector<Attachment>& attachments() const { return attachments_; }
    bool includeDiagnostics() const { return includeDiagnostics_; }
    void setIncludeDiagnostics(bool include);
    const Phase& phase() const { return phase_; }
    const std::optional<std::string>& error() const { return error_; }
    bool preparingScreenshot() const { return preparingScreenshot_; }
    const std::filesystem::path& folder() const { return folder_; }
    bool isClosed() const { return closed_; }
    const std::optional<Files>& shownDiagnostics() const { return shownDiagnostics_; }

    // The report as it stands: address and description untrimmed, the
    // attachments, no diagnostics, this build.
    BugReportSubmission submission() const;

    // Adds the pictures and movies among the files, within the limits; the
    // files refused are named in `error`.
    void add(const std::vector<std::filesystem::path>& files);
    // Takes the attachment out (its file stays until the draft closes).
    void remove(const Attachment& attachment);
    // Sends the report, unless it has a problem, is being sent, or the
    // window's picture is still being written.
    void send(const std::shared_ptr<AppModel>& model);
    // Gathers the diagnostics that would be sent, writes them into the
    // folder's "Diagnostics" and shows them in the file manager.
    void showDiagnostics(const std::shared_ptr<AppModel>& model);
    // Opens the public tracker's New Issue page with the description and
    // shows the attachments in the file manager to drag in there.
    void openGitHubIssue(const std::shared_ptr<AppModel>& model);
    // Once: cancels the upload; removes the folder at once, or `keepFolder`
    // after keptFolderTime.
    void close(bool keepFolder);

    // The picture as PNG bytes; none when it can't be encoded.
    static std::optional<QByteArray> pngData(const QImage& picture);
    // The content types the file picker offers, as MIME types the desktop
    // knows, in a fixed order.
    static const std::vector<std::string>& attachableTypes();

    static constexpr const char* folderPrefix = "Tolvane-Bug-Report-";
    static constexpr const char* pictureName = "Tolvane Window.png";
    static constexpr const char* emailKey = "bugReportEmail";
    static constexpr const char* serviceAddressKey = "bugReportServiceAddress";
    static constexpr std::chrono::seconds keptFolderTime{600};
    static constexpr std::chrono::seconds staleFolderAge{3600};

  Q_SIGNALS:
    // Any field changed.
    void changed();
    // The attachments changed (told before `changed`).
    void attachmentsChanged();

  private:
    void setAttachments(std::vector<Attachment> attachments);
    void setPhase(Phase phase);
    void setError(std::optional<std::string> error);
    void setPreparingScreenshot(bool preparing);
    void setShownDiagnostics(std::optional<Files> files);
    void setTask(Task<> task);
    void pictureWritten(bool written, const std::filesystem::path& file);
    void revealDiagnostics(Files files);
    static void sweepStaleFolders();

    const Uuid id_ = Uuid::random();
    std::string description_;
    std::string email_;
    std::vector<Attachment> attachments_;
    bool includeDiagnostics_ = true;
    Phase phase_;
    std::optional<std::string> error_;
    bool preparingScreenshot_ = false;
    const std::filesystem::path folder_;
    Task<> task_;
    bool closed_ = false;
    std::optional<Files> shownDiagnostics_;
};

}  // namespace tolvane
