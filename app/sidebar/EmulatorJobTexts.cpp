#include "sidebar/EmulatorJobTexts.h"

#include <algorithm>

#include "android/AndroidInstallItem.h"
#include "common/OutsideText.h"
#include "foundation/Localization.h"

namespace tolvane::EmulatorJobTexts {

namespace {

using Case = Job::State::Case;

std::string text(std::string key, std::vector<std::string> args = {}) {
    return Localization::lookup(LocalizedString(std::move(key), std::move(args)));
}

const std::string dot = " \u00B7 ";

std::string percentText(const Job& job) { return std::to_string(job.percent()) + "%"; }

}  // namespace

bool isActive(const Job& job) { return job.state.kind != Case::failed; }

bool ringIsPaused(const Job& job) {
    return job.state.kind != Case::downloading && job.state.kind != Case::installing;
}

bool isTablet(const Job& job) {
    const auto& profile = job.spec.profile;
    if (profile.density <= 0) return false;
    const double shorter = std::min(profile.width, profile.height) / (profile.density / 160.0);
    return shorter >= 600;
}

std::string statusText(const Job& job) {
    switch (job.state.kind) {
        case Case::downloading: {
            if (job.bytesTotal <= 0) return text("Creating…");
            auto status = percentText(job);
            if (auto left = TransferRate::shortETAText(job.secondsLeft)) status += dot + *left;
            return status;
        }
        case Case::paused:
            return text("Paused") + dot + percentText(job);
        case Case::installing:
            return text("Installing…");
        case Case::failed:
            return text("Download failed");
    }
    return {};
}

std::string amountText(const Job& job) {
    return text("%@ of %@", {TransferRate::sizeText(job.bytesDone), TransferRate::sizeText(job.bytesTotal)});
}

std::string timeLeftText(const Job& job) {
    switch (job.state.kind) {
        case Case::downloading: return TransferRate::etaText(job.secondsLeft);
        case Case::paused: return text("Paused");
        case Case::installing: return text("Installing…");
        case Case::failed: return text("Stopped");
    }
    return {};
}

std::string speedText(const Job& job) {
    switch (job.state.kind) {
        case Case::downloading:
            return job.bytesPerSecond >= 1 ? TransferRate::rateText(job.bytesPerSecond) : text("Connecting…");
        case Case::paused: return text("Paused");
        case Case::installing: return text("Checking and unpacking");
        case Case::failed: return text("Stopped");
    }
    return {};
}

std::string imageText(const Job& job) {
    return job.spec.image.versionName() + dot + AndroidSystemImage::title(job.spec.image.services);
}

std::string itemLabel(const Job& job, const AndroidInstallItem& item) {
    if (item.path.starts_with("system-images;"))
        return text("%@ system image (%@)",
                    {job.spec.image.versionName(), AndroidSystemImage::title(job.spec.image.services)});
    return item.displayName;
}

double itemFraction(const Job& job, const AndroidInstallItem& item) {
    const auto found = job.itemBytes.find(item.id());
    const double received = found == job.itemBytes.end() ? 0 : static_cast<double>(found->second);
    const double size = item.size < 2 ? 1 : static_cast<double>(item.size);
    return std::clamp(received / size, 0.0, 1.0);
}

std::string cancelTitle(const std::optional<Job>& job) {
    return text("Stop downloading %@?", {job ? OutsideText::quoted(job->name()).toStdString() : text("the emulator")});
}

std::string cancelMessage(const Job& job) {
    return text("The %@ downloaded so far is deleted, and %@ isn't created. Other downloads keep going.",
                {TransferRate::sizeText(job.bytesDone), OutsideText::quoted(job.name()).toStdString()});
}

double overallFraction(const std::vector<Job>& jobs) {
    std::int64_t done = 0, total = 0;
    for (const auto& job : jobs) {
        done += job.bytesDone;
        total += job.bytesTotal;
    }
    return total <= 0 ? 0 : static_cast<double>(done) / static_cast<double>(total);
}

double combinedSpeed(const std::vector<Job>& jobs) {
    double speed = 0;
    for (const auto& job : jobs)
        if (job.state.kind == Case::downloading) speed += job.bytesPerSecond;
    return speed;
}

std::int64_t bytesToGo(const std::vector<Job>& jobs) {
    std::int64_t left = 0;
    for (const auto& job : jobs) left += std::max<std::int64_t>(0, job.bytesTotal - job.bytesDone);
    return left;
}

std::string summaryText(const std::vector<Job>& jobs) {
    const auto size = TransferRate::sizeText(bytesToGo(jobs));
    if (jobs.size() == 1) return text("1 download · %@ to go", {size});
    const auto n = std::to_string(jobs.size());
    const double speed = combinedSpeed(jobs);
    if (speed >= 1)
        return text("%@ downloads at once · %@ in total · %@ to go", {n, TransferRate::rateText(speed), size});
    return text("%@ downloads at once · paused · %@ to go", {n, size});
}

BulkAction bulkAction(const std::vector<Job>& jobs) {
    const auto any = [&](Case kind) {
        return std::any_of(jobs.begin(), jobs.end(), [&](const Job& job) { return job.state.kind == kind; });
    };
    if (any(Case::downloading)) return BulkAction::pauseAll;
    if (any(Case::paused)) return BulkAction::resumeAll;
    return BulkAction::none;
}

std::string listLine(const Job& job) {
    if (auto failure = job.failure()) return *failure;
    auto status = statusText(job);
    if (auto cut = status.find(dot); cut != std::string::npos) status.resize(cut);
    if (job.state.kind != Case::downloading) return status;
    return status + dot + speedText(job) + dot + timeLeftText(job);
}

std::string buttonHelp(std::size_t count) {
    if (count == 1) return text("Downloads: 1 emulator being made");
    return text("Downloads: %@ emulators being made", {std::to_string(count)});
}

}  // namespace tolvane::EmulatorJobTexts
