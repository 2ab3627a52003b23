// Reading the screen: sizes, elements, trees, screenshots and the app list.
#include <algorithm>

#include "android/ADBCommands.h"
#include "android/UIAutomatorTree.h"
#include "androidengine/AndroidEngine.h"
#include "engine/TextRecognizer.h"
#include "foundation/Clock.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "media/PictureGrid.h"
#include "mirror/SampleBufferSurface.h"

namespace tolvane {

namespace {

// Without a display reading: pixels per point of the screen size (from the
// video) and of tree frames.
constexpr double fallbackScreenScale = 2.5;
constexpr double fallbackTreeScale = 2.625;
// How long a cached tree whose picture changed without lasting is still
// given, and how long a screen that wasn't described stays so.
constexpr double movingPictureReuse = 3.0;
constexpr double failureReuse = 30.0;
constexpr double screencapTimeout = 30.0;

bool isLandscape(Size size) {
    return size.height < size.width;
}

std::string_view xmlText(const std::vector<std::uint8_t>& xml) {
    return {reinterpret_cast<const char*>(xml.data()), xml.size()};
}

TolvaneError noPicture(const std::string& name) {
    return TolvaneError(AgentText("No picture from " + name + " yet"));
}

}  // namespace

// ---- Sizes and names -------------------------------------------------------------

Size AndroidEngine::pointSize(const std::optional<AndroidDisplayRotation::Display>& display, Size video) {
    if (!display || !(display->scale > 0))
        return Size{video.width / fallbackScreenScale, video.height / fallbackScreenScale};
    Size points{display->pixels.width / display->scale, display->pixels.height / display->scale};
    if (isLandscape(points) != isLandscape(video)) std::swap(points.width, points.height);
    return points;
}

double AndroidEngine::treeScale(const std::optional<AndroidDisplayRotation::Display>& display) {
    return display ? display->scale : fallbackTreeScale;
}

std::map<std::string, std::string> AndroidEngine::appNames(
    const std::optional<std::vector<DeviceCtl::AppInfo>>& apps) {
    std::map<std::string, std::string> names;
    if (apps)
        for (const auto& app : *apps) names.emplace(app.bundleID, app.name);
    return names;
}

Size AndroidEngine::screenSize() {
    const Size size = screenPoints();
    if (!(size.width > 0)) throw noPicture(device_.name);
    return size;
}

// ---- Elements and trees ------------------------------------------------------------

std::vector<UIElementInfo> AndroidEngine::elements() {
    settle();
    auto picture = video_->snapshot();
    if (!picture) throw noPicture(device_.name);
    return TextRecognizer::ofDevice(device_.udid.text())
        .elements(std::move(picture), screenPoints(), false, {});
}

std::optional<AccessibilityTree> AndroidEngine::reusableTree(double lastInput) const {
    auto cached = lock_.around([&] { return tree_; });
    // A tree read before the last input describes a screen that may be gone.
    if (!cached || cached->asOf < lastInput) return std::nullopt;
    if (video_->lastFrame() <= cached->asOf) return cached;
    switch (video_->checkPicture(cached->asOf)) {
        case PictureCheck::same:
            return cached;
        case PictureCheck::moving:
            if (hostMediaTime() - cached->asOf < movingPictureReuse) return cached;
            return std::nullopt;
        case PictureCheck::changed:
            return std::nullopt;
    }
    return std::nullopt;
}

AccessibilityTree AndroidEngine::accessibilityTree(bool current) {
    if (current) settle();
    const double lastInput = lock_.around([&] { return lastInput_; });
    if (auto cached = reusableTree(lastInput)) return std::move(*cached);

    const auto failure = lock_.around([&] { return treeFailure_; });
    if (failure && failure->at >= lastInput && hostMediaTime() - failure->at < failureReuse)
        throw TolvaneError(AgentText(failure->message));

    const double start = hostMediaTime();
    // The app list loads while the device dumps its screen.
    const auto loading = loadApps();
    std::vector<std::uint8_t> xml;
    try {
        xml = hierarchy_->dumpHierarchy();
    } catch (const AndroidHierarchyDump::ScreenNotDescribed& notDescribed) {
        const std::string message = notDescribed.message();
        lock_.around([&] { treeFailure_ = TreeFailure{hostMediaTime(), message}; });
        throw TolvaneError(AgentText(message));
    }

    struct Reading {
        double scale;
        std::int64_t portraitRotation;
        std::map<std::string, std::string> appNames;
        std::uint64_t generation;
    };
    auto names = namesAfter(loading);
    const Size screen = screenPoints();
    const auto display = rotation_->display();
    const std::int64_t portraitRotation = rotation_->portraitRotation();
    const Reading reading = lock_.around([&] {
        treeFailure_.reset();
        return Reading{treeScale(display), portraitRotation, std::move(names), ++treeGeneration_};
    });

    AccessibilityTree tree = UIAutomatorTree::accessibilityTree(xmlText(xml), reading.generation,
                                                                reading.portraitRotation, reading.appNames,
                                                                reading.scale, screen, start);
    tree.isCovered = screenCovered(tree, screen);
    lock_.around([&] { tree_ = tree; });
    return tree;
}

AccessibilityTree AndroidEngine::everyView() {
    settle();
    const auto loading = loadApps();
    const auto xml = hierarchy_->dumpHierarchy();
    const auto names = namesAfter(loading);
    const Size screen = screenPoints();
    return UIAutomatorTree::everyView(xmlText(xml), rotation_->portraitRotation(), names,
                                      treeScale(rotation_->display()), screen);
}

bool AndroidEngine::screenCovered(const AccessibilityTree& tree, Size screen) const {
    if (status().phase != EngineStatus::Phase::streaming) return false;
    const auto treeTurns = tree.interfaceTurns();
    const auto shownTurns = rotation_->orientationTurns();
    // The picture doesn't show the tree's orientation.
    if (treeTurns && shownTurns && *treeTurns != *shownTurns) return false;
    return video_->hides(tree, screen, device_.logTag());
}

// ---- Apps --------------------------------------------------------------------------

void AndroidEngine::prepareAccessibility() {
    loadApps();
}

std::optional<Waiter<bool>> AndroidEngine::loadApps() {
    Waiter<bool> ended;
    const auto [loading, start] = lock_.around([&]() -> std::pair<std::optional<Waiter<bool>>, bool> {
        if (apps_) return {std::nullopt, false};
        if (loadingApps_) return {loadingApps_, false};
        loadingApps_ = ended;
        return {ended, true};
    });
    if (start)
        Task<>::spawn(
            [self = shared_from_this(), ended] {
                try {
                    self->listApps();
                } catch (...) {
                    // A later call tries again.
                }
                self->lock_.around([&] { self->loadingApps_.reset(); });
                ended.resolve(true);
            },
            "tolvane.android.apps");
    return loading;
}

std::map<std::string, std::string> AndroidEngine::namesAfter(const std::optional<Waiter<bool>>& loading) {
    // A tree read before the list came would name the app in front by its
    // package, as a user would never call it.
    if (loading) loading->waitFor(appNamesWait);
    return lock_.around([&] { return appNames(apps_); });
}

std::vector<DeviceCtl::AppInfo> AndroidEngine::listApps() {
    const std::uint64_t generation = lock_.around([&] { return appsGeneration_; });
    auto apps = commands_->listApps(serial_);
    lock_.around([&] {
        if (appsGeneration_ == generation) apps_ = apps;
    });
    return apps;
}

// ---- Screenshots -------------------------------------------------------------------

std::optional<std::vector<std::uint8_t>> AndroidEngine::screenshotPNG() {
    auto bytes = commands_->execOut("screencap -p", serial_, screencapTimeout);
    static constexpr std::uint8_t signature[] = {0x89, 0x50, 0x4E, 0x47};
    if (bytes.size() < sizeof signature || !std::equal(std::begin(signature), std::end(signature), bytes.begin()))
        return std::nullopt;
    return bytes;
}

}  // namespace tolvane
