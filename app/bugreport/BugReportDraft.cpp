/*
 * Holds what the user enters for a bug report and carries out the slow work around it: saving the
 * window's picture, gathering diagnostics, uploading, and opening a GitHub issue instead. State
 * lives on the main thread, and its setters emit changed() only on a real change. Detached tasks
 * work on copies and hand results back through onMainThread with a guard on the draft. A private
 * folder in the temporary directory holds the picture and the diagnostics on show; close() ends
 * the draft once, cancels the upload and removes that folder now or after a delay.
 */
#include "bugreport/BugReportDraft.h"

#include <QtCore/QBuffer>
#include <QtCore/QMimeDatabase>
#include <QtGui/QImageWriter>

#include <system_error>

#include "analytics/AnalyticsEvent.h"
#include "analytics/WebService.h"
#include "appmodel/AppModel.h"
#include "bugreports/BugReport.h"
#include "common/MainQueueBridge.h"
#include "diagnostics/Diagnostics.h"
#include "foundation/Localization.h"
#include "foundation/MainQueue.h"
#include "foundation/OwnerOnlyFile.h"
#include "foundation/Paths.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"
#include "foundation/UserDefaults.h"
#include "logging/Log.h"
#include "platform/FileManager.h"

namespace tolvane {

namespace fs = std::filesystem;

namespace {

BugReportDraft::Services draftDefaultServices() {
    BugReportDraft::Services services;
    services.sender = [](AppModel& model) -> std::optional<BugReportSender> {
        // Without stored defaults there is no configured address to fall back on, so only the
        // bundled sender can serve.
        if (!model.defaults()) return BugReportSender::bundled();
        return BugReportDraft::configuredSender(*model.defaults());
    };
    services.diagnostics = [](AppModel& model) {
        BugReportDraft::Files kept;
        for (auto& [name, text] : Diagnostics::snapshot(model, true).files)
            if (!text.empty()) kept.emplace(name, std::move(text));
        return kept;
    };
    services.reveal = [](const std::vector<fs::path>& files) {
        const auto outcome = FileManager::showItems(files);
        if (outcome.shown != FileManager::Shown::nothing) return true;
        Log::info("bug report: the files weren't shown: " + outcome.reason);
        return false;
    };
    return services;
}

BugReportDraft::Services& draftServices() {
    // Made at the first use and shared by every draft; setServices replaces its members in place.
    static BugReportDraft::Services services = draftDefaultServices();
    return services;
}

void removeFolderQuietly(const fs::path& folder) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

// The draft's folder in the temporary directory, which others may share:
// for this user alone, since what it holds (the window's picture, the logs)
// is theirs.
void makeDraftFolder(const fs::path& folder) {
    makeOwnerOnlyFolders(folder.parent_path());
    // The parent folders must exist before the draft's own folder can be made inside them.
    makeUnsharedFolder(folder);
}

// The app model held by work off the main thread, let go on the main thread
// (which ends the model).
struct HeldModel {
    std::shared_ptr<AppModel> model;
    explicit HeldModel(std::shared_ptr<AppModel> held) : model(std::move(held)) {}
    // Declaring the copy constructor leaves the type without a move, so moving a task's closure
    // copies the holder. Each copy then owns a share and gives it up by the rule in the
    // destructor.
    HeldModel(const HeldModel&) = default;
    ~HeldModel() {
        // The share travels inside the posted block, so the release happens when the main queue
        // drops that block. On the main thread the member is simply released.
        if (model && !MainQueue::isMainThread()) MainQueue::post([last = std::move(model)] {});
    }
};

// The sentence an upload's failure shows: the service's own words for the
// user where it gave them.
std::string draftFailureText(const std::exception& error) {
    // The localized sentence comes first, then the English one; an error of another type falls
    // back to its general description.
    if (auto* failure = dynamic_cast<const BugReportError*>(&error))
        return failure->text().localized.empty() ? failure->text().english : failure->text().localized;
    return displayDescription(error);
}

std::string draftQuotedNames(const std::vector<std::string>& names) {
    std::string joined;
    for (const auto& name : names) {
        // Two names come out as “a.png”, “b.mov”; an empty list gives an empty string.
        if (!joined.empty()) joined += ", ";
        joined += "\u201C" + name + "\u201D";
    }
    return joined;
}

void draftFeatureUsed(AppModel& model, AnalyticsFeature feature) {
    if (model.featureUsed) model.featureUsed(std::string(rawValue(feature)));
}

}  // namespace

const BugReportDraft::Services& BugReportDraft::services() {
    return draftServices();
}

void BugReportDraft::setServices(Services services) {
    auto defaults = draftDefaultServices();
    auto& installed = draftServices();
    // A service left empty gets its default back, so passing an empty Services restores all three.
    installed.sender = services.sender ? std::move(services.sender) : std::move(defaults.sender);
    installed.diagnostics =
        services.diagnostics ? std::move(services.diagnostics) : std::move(defaults.diagnostics);
    installed.reveal = services.reveal ? std::move(services.reveal) : std::move(defaults.reveal);
}

std::optional<BugReportSender> BugReportDraft::configuredSender(const UserDefaults& defaults) {
    // A bundled sender wins over the address in the defaults, which is consulted only when the
    // build has none.
    if (auto bundled = BugReportSender::bundled()) return bundled;
    const auto address = defaults.string(serviceAddressKey);
    return BugReportSender::bundled(
        WebService::baseAddress(address ? std::optional<std::string_view>(*address) : std::nullopt));
}

BugReportDraft::BugReportDraft(std::string email, std::optional<QImage> window, QObject* parent)
    : QObject(parent), email_(std::move(email)), folder_(paths::temporary() / (folderPrefix + id_.string())) {
    // Old folders go before this draft makes its own. This runs for a draft without a picture too.
    sweepStaleFolders();
    if (!window || window->isNull()) return;
    // Set directly rather than through the setter, as nobody can be connected to changed() during
    // construction. It holds back send() until pictureWritten() clears it.
    preparingScreenshot_ = true;
    const fs::path file = folder_ / pictureName;
    QPointer<QObject> guard(this);
    Task<>::detached(
        [guard, picture = *window, folder = folder_, file] {
            // Becomes true only once the file is in place. Whether encoding gives nothing or
            // writing throws, the block below still reports back, since otherwise the draft would
            // wait for its picture and never send.
            bool written = false;
            try {
                // The picture shows whatever the window showed: the user's alone.
                makeDraftFolder(folder);
                if (auto bytes = pngData(picture)) {
                    writeFileReplacing(file, std::string_view(bytes->constData(), std::size_t(bytes->size())),
                                       0600);
                    written = true;
                }
            } catch (const std::exception& error) {
                Log::error(std::string("bug report: window screenshot not saved: ") + error.what());
            }
            onMainThread(guard, [guard, written, file] {
                static_cast<BugReportDraft*>(guard.data())->pictureWritten(written, file);
            });
        },
        "tolvane.bug-report.picture");
}

BugReportDraft::~BugReportDraft() {
    // Does nothing if the draft was closed earlier, so a folder kept on purpose is not removed
    // here.
    close(false);
}

void BugReportDraft::sweepStaleFolders() {
    const auto now = fs::file_time_type::clock::now();
    std::error_code error;
    fs::directory_iterator entries(paths::temporary(), error);
    // An unreadable temporary directory just means no sweep; the draft itself goes on.
    if (error) return;
    for (auto it = entries; it != fs::directory_iterator(); it.increment(error)) {
        if (error) return;
        const auto name = it->path().filename().string();
        // Searching from position 0 only makes this a test for the prefix; other programs' entries
        // are passed over.
        if (name.rfind(folderPrefix, 0) != 0) continue;
        std::error_code dateError;
        const auto modified = fs::last_write_time(it->path(), dateError);
        // A date that can't be read counts as long ago.
        if (dateError || modified < now - staleFolderAge) removeFolderQuietly(it->path());
    }
}

void BugReportDraft::pictureWritten(bool written, const fs::path& file) {
    // The sheet may have closed while the picture was being written; a closed draft takes no more
    // attachments.
    if (closed_) return;
    setPreparingScreenshot(false);
    if (!written) return;
    if (auto picture = Attachment::file(file)) {
        auto attachments = attachments_;
        // The picture goes in front, even of files the user added while it was being saved.
        attachments.insert(attachments.begin(), std::move(*picture));
        setAttachments(std::move(attachments));
    }
}

void BugReportDraft::setDescription(std::string text) {
    // Like the setters below, returns early on an equal value. A text field that writes its
    // content back on changed() therefore does not set off an endless round of signals.
    if (text == description_) return;
    description_ = std::move(text);
    Q_EMIT changed();
}

void BugReportDraft::setEmail(std::string text) {
    if (text == email_) return;
    email_ = std::move(text);
    Q_EMIT changed();
}

void BugReportDraft::setIncludeDiagnostics(bool include) {
    if (include == includeDiagnostics_) return;
    includeDiagnostics_ = include;
    Q_EMIT changed();
}

void BugReportDraft::setAttachments(std::vector<Attachment> attachments) {
    if (attachments == attachments_) return;
    attachments_ = std::move(attachments);
    // Listeners of the attachment list hear first, and general listeners after them; both already
    // see the new list.
    Q_EMIT attachmentsChanged();
    Q_EMIT changed();
}

void BugReportDraft::setPhase(Phase phase) {
    if (phase == phase_) return;
    phase_ = phase;
    Q_EMIT changed();
}

void BugReportDraft::setError(std::optional<std::string> error) {
    if (error == error_) return;
    error_ = std::move(error);
    Q_EMIT changed();
}

void BugReportDraft::setPreparingScreenshot(bool preparing) {
    if (preparing == preparingScreenshot_) return;
    preparingScreenshot_ = preparing;
    Q_EMIT changed();
}

void BugReportDraft::setShownDiagnostics(std::optional<Files> files) {
    if (files == shownDiagnostics_) return;
    shownDiagnostics_ = std::move(files);
    Q_EMIT changed();
}

void BugReportDraft::setTask(Task<> task) {
    if (task.sameTask(task_)) return;
    task_ = std::move(task);
    Q_EMIT changed();
}

BugReportSubmission BugReportDraft::submission() const {
    // Diagnostics are left out here and filled in on the sending task, so checking
    // submission().problem() never has to gather them.
    return BugReportSubmission{email_, description_, attachments_, std::nullopt, BuildInfo::current()};
}

void BugReportDraft::add(const std::vector<fs::path>& files) {
    // Any earlier message goes first, so an add with nothing refused leaves no error on show.
    setError(std::nullopt);
    std::vector<std::string> notMedia, tooMany, tooLarge;
    // Files are collected in a copy and set once at the end, so adding ten files emits one change
    // rather than ten.
    auto attachments = attachments_;
    for (const auto& url : files) {
        auto attachment = Attachment::file(url);
        if (!attachment) {
            notMedia.push_back(url.filename().string());
            continue;
        }
        // Checked before the limits, so a file that is already attached is skipped silently even
        // when the list is full.
        const bool present = std::any_of(attachments.begin(), attachments.end(),
                                         [&](const Attachment& held) { return held.url == url; });
        if (present) continue;
        if (attachments.size() >= BugReportSubmission::maxAttachments) {
            tooMany.push_back(attachment->name);
            continue;
        }
        // Counts the held files, those accepted earlier in this same call and the new one. A
        // refusal does not end the loop: with a limit of 50 MB and 30 MB held, a file of 25 MB is
        // refused, yet one of 10 MB after it still fits.
        std::int64_t total = attachment->bytes;
        for (const auto& held : attachments) total += held.bytes;
        if (total > BugReportSubmission::maxAttachmentBytes) {
            tooLarge.push_back(attachment->name);
            continue;
        }
        attachments.push_back(std::move(*attachment));
    }
    setAttachments(std::move(attachments));

    std::vector<std::string> sentences;
    // Each kind of refusal gives one sentence naming its files, and the sentences are joined by
    // spaces into a single error.
    if (!notMedia.empty())
        sentences.push_back(Localization::lookup(
            LocalizedString("Only images or videos can be attached: %@.", {draftQuotedNames(notMedia)})));
    if (!tooMany.empty())
        sentences.push_back(Localization::lookup(LocalizedString(
            "%@ files at most: %@ not added.",
            {std::to_string(BugReportSubmission::maxAttachments), draftQuotedNames(tooMany)})));
    if (!tooLarge.empty())
        sentences.push_back(Localization::lookup(
            LocalizedString("Over %@ MB all together: %@ not added.", {"50", draftQuotedNames(tooLarge)})));
    if (sentences.empty()) return;
    std::string joined;
    for (const auto& sentence : sentences) joined += (joined.empty() ? "" : " ") + sentence;
    setError(std::move(joined));
}

void BugReportDraft::remove(const Attachment& attachment) {
    auto attachments = attachments_;
    // Matched by id rather than by path, so only the entry the user picked goes. The file on disk
    // is left alone.
    std::erase_if(attachments, [&](const Attachment& held) { return held.id == attachment.id; });
    setAttachments(std::move(attachments));
    setError(std::nullopt);
}

void BugReportDraft::send(const std::shared_ptr<AppModel>& model) {
    if (submission().problem()) return;
    // A second click during an upload is ignored, and so is one made before the window's picture
    // is attached, which would send the report without it.
    if (phase_.isSending() || preparingScreenshot_) return;
    // Looked up at each send, so an address changed in the defaults applies without a new draft.
    auto sender = services().sender(*model);
    if (!sender) {
        setError(Localization::lookup(
            "This build has no server to send reports to. Use Open GitHub Issue instead."));
        return;
    }
    // Taken here on the main thread, so edits made during the upload do not change what is sent.
    BugReportSubmission report = submission();
    const bool include = includeDiagnostics_;
    const auto shown = shownDiagnostics_;
    // Remembered before the upload, whatever comes of it: the next draft
    // starts with it.
    if (model->defaults())
        model->defaults()->set(emailKey, std::string(text::trimmedSpacesAndTabs(std::string_view(email_))));
    draftFeatureUsed(*model, AnalyticsFeature::sendBugReport);
    setError(std::nullopt);
    // Set before the task starts, so the check at the top already turns away another call.
    setPhase(Phase::sending(0));

    QPointer<QObject> guard(this);
    const auto gather = services().diagnostics;
    setTask(Task<>::detached(
        [guard, report, include, shown, sender = std::move(*sender), held = HeldModel(model),
         gather]() mutable {
            auto self = [guard] { return static_cast<BugReportDraft*>(guard.data()); };
            try {
                // Diagnostics the user has looked at are sent exactly as shown; only when none
                // were shown are they gathered afresh. Gathering happens on this task because it
                // can be slow.
                if (include) report.diagnostics = shown ? *shown : gather(*held.model);
                // Gathering may take a while; a draft closed in the meantime stops here, before
                // anything is uploaded.
                this_task::checkCancellation();
                sender.send(report, [guard, self](double fraction) {
                    onMainThread(guard, [self, fraction] {
                        // Progress is posted to the main thread and may arrive late. Without this
                        // test a last fraction could put a finished or failed report back into
                        // sending.
                        if (self()->phase_.isSending()) self()->setPhase(Phase::sending(fraction));
                    });
                });
                onMainThread(guard, [self] { self()->setPhase(Phase::sent()); });
            } catch (const CancellationError&) {
                // A cancelled upload goes back to editing without an error message.
                onMainThread(guard, [self] { self()->setPhase(Phase::editing()); });
            } catch (const std::exception& error) {
                Log::error(std::string("bug report: ") + error.what());
                // The text is worked out now, because the exception no longer exists when the
                // block runs. The error is set before the phase, so whoever reacts to the return
                // to editing already finds the message.
                onMainThread(guard, [self, text = draftFailureText(error)] {
                    self()->setError(text);
                    self()->setPhase(Phase::editing());
                });
            }
        },
        "tolvane.bug-report.send"));
}

void BugReportDraft::showDiagnostics(const std::shared_ptr<AppModel>& model) {
    QPointer<QObject> guard(this);
    const auto gather = services().diagnostics;
    // Not kept in task_, so closing the draft does not cancel it; the check of closed_ on its
    // return discards the result instead.
    Task<>::detached(
        [guard, held = HeldModel(model), gather] {
            auto files = gather(*held.model);
            onMainThread(guard, [guard, files = std::move(files)]() mutable {
                auto* self = static_cast<BugReportDraft*>(guard.data());
                if (self->closed_) return;
                // Kept before the files are written, so a later send() uses this very snapshot
                // even if showing it fails. The map is copied here and moved only in the next
                // step.
                self->setShownDiagnostics(files);
                self->revealDiagnostics(std::move(files));
            });
        },
        "tolvane.bug-report.diagnostics");
}

void BugReportDraft::revealDiagnostics(Files files) {
    const fs::path shown = folder_ / "Diagnostics";
    std::vector<fs::path> written;
    try {
        // Clears what an earlier showing left, so a file missing from the new snapshot does not
        // linger among the new ones.
        removeFolderQuietly(shown);
        // The draft's folder may not exist yet: it is otherwise made only when there is a window
        // picture to save.
        makeDraftFolder(folder_);
        makeUnsharedFolder(shown);
        // The map is in ascending order of name.
        for (const auto& [name, text] : files) {
            const fs::path file = shown / name;
            writeFileReplacing(file, text, 0600);
            written.push_back(file);
        }
    } catch (const std::exception& error) {
        Log::error(std::string("bug report: diagnostics preview failed: ") + error.what());
        setError(Localization::lookup("Tolvane couldn't save the diagnostics to show them."));
        return;
    }
    // With no files to point at, the folder itself is shown.
    if (written.empty()) written.push_back(shown);
    // With no file manager or opener to show them, the sheet says where they
    // are, rather than nothing happening.
    QPointer<QObject> guard(this);
    // Asking a file manager may block, so it happens off the main thread, with a copy of the
    // service and the paths.
    Task<>::detached(
        [guard, reveal = services().reveal, written, shown] {
            if (reveal(written)) return;
            onMainThread(guard, [guard, shown] {
                auto* self = static_cast<BugReportDraft*>(guard.data());
                if (self->closed_) return;
                self->setError(Localization::lookup(LocalizedString(
                    "No file manager could show the diagnostics files. They are in %@.", {shown.string()})));
            });
        },
        "tolvane.bug-report.reveal");
}

void BugReportDraft::openGitHubIssue(const std::shared_ptr<AppModel>& model) {
    draftFeatureUsed(*model, AnalyticsFeature::openGitHubIssue);
    std::vector<fs::path> files;
    // The paths may include the window's picture in the draft's folder, so that folder has to
    // outlast this call; closing with keepFolder set sees to that.
    for (const auto& attachment : attachments_) files.push_back(attachment.url);
    Task<>::detached(
        [held = HeldModel(model), description = description_, files, reveal = services().reveal] {
            // The report reads the devices through the agent host, which
            // asks the main thread: built here, off it.
            const auto report = BugReport::fromApp(description, held.model->agentHost());
            try {
                if (held.model->openURL) held.model->openURL(report.url);
            } catch (const std::exception& error) {
                Log::error(std::string("bug report: ") + error.what());
            }
            // Reached even when opening the address threw, so the user can still get at the files
            // to attach by hand.
            if (!files.empty()) reveal(files);
        },
        "tolvane.bug-report.issue");
}

void BugReportDraft::close(bool keepFolder) {
    // The first call decides what becomes of the folder; later ones, including the destructor's,
    // change nothing.
    if (closed_) return;
    closed_ = true;
    // Stops the upload only. Other tasks run on and find closed_ set when they return to the main
    // thread.
    task_.cancel();
    if (!keepFolder) {
        removeFolderQuietly(folder_);
        return;
    }
    Task<>::detached(
        [folder = folder_] {
            try {
                // A wait that is cut short throws; it is swallowed so that the folder is removed
                // all the same. If the app ends first, the sweep of a later draft picks the folder
                // up once it is old enough.
                this_task::sleep(keptFolderTime);
            } catch (...) {
            }
            removeFolderQuietly(folder);
        },
        "tolvane.bug-report.keep");
}

std::optional<QByteArray> BugReportDraft::pngData(const QImage& picture) {
    if (picture.isNull()) return std::nullopt;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // The writer needs an open device. Failing to open or to encode gives no value, so a caller
    // never receives a partly written picture.
    if (!buffer.open(QIODevice::WriteOnly)) return std::nullopt;
    QImageWriter writer(&buffer, "png");
    if (!writer.write(picture)) return std::nullopt;
    return bytes;
}

const std::vector<std::string>& BugReportDraft::attachableTypes() {
    // Worked out once, at the first call, and shared afterwards. Types the system's MIME database
    // does not know are left out, and the rest keep the order of the list.
    static const std::vector<std::string> types = [] {
        std::vector<std::string> known;
        const QMimeDatabase mimes;
        for (const char* name : {"image/png", "image/jpeg", "image/gif", "image/webp", "image/heic",
                                 "image/avif", "video/quicktime", "video/mp4", "video/x-m4v"})
            if (mimes.mimeTypeForName(QString::fromLatin1(name)).isValid()) known.emplace_back(name);
        return known;
    }();
    return types;
}

}  // namespace tolvane
