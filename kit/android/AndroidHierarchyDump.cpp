#include "android/AndroidHierarchyDump.h"

#include <chrono>
#include <string_view>

#include "android/ADBCommands.h"
#include "android/UIAutomatorTree.h"
#include "foundation/Clock.h"
#include "foundation/Task.h"
#include "foundation/Text.h"
#include "logging/Log.h"

namespace tolvane {

namespace {

constexpr double deviceCommandTimeout = 30;
constexpr double removalTimeout = 5;

std::string_view view(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The first 200 bytes as text, for log lines and errors.
std::string opening(const std::vector<std::uint8_t>& bytes) {
    return text::trimmed(text::fromBytesLossy(view(bytes).substr(0, 200)));
}

}  // namespace

AndroidHierarchyDump::AndroidHierarchyDump(Device device) : device_(std::move(device)) {}

std::vector<std::uint8_t> AndroidHierarchyDump::execOut(const std::string& command) const {
    return ADBCommands(device_.sdk).execOut(command, device_.serial, deviceCommandTimeout);
}

void AndroidHierarchyDump::remove(const std::string& path) const {
    try {
        ADB::shell(device_.serial, "rm -f " + path, device_.sdk, removalTimeout);
    } catch (const std::exception&) {
        // A copy left behind costs only its space in /data/local/tmp.
    }
}

AndroidHierarchyDump::Copy AndroidHierarchyDump::installHelperJar(const std::filesystem::path& jar) {
    if (auto kept = lock_.around([&] { return copy_; })) return {*kept, false};
    const auto path = UIAutomatorTree::helperDevicePath();
    ADBCommands(device_.sdk).push(jar, path, device_.serial, deviceCommandTimeout);

    enum class After { stopped, stored, lost };
    std::string kept;
    const auto after = lock_.around([&] {
        if (stopped_) return After::stopped;
        if (!copy_) copy_ = path;
        kept = *copy_;
        return kept == path ? After::stored : After::lost;
    });
    switch (after) {
        case After::stopped:
            remove(path);
            throw CancellationError();
        case After::stored:
            return {path, true};
        case After::lost:
            // A reading running at the same time pushed first: keep its copy.
            remove(path);
            return {kept, false};
    }
    return {kept, false};
}

AndroidHierarchyDump::Output AndroidHierarchyDump::readHierarchyOutput() {
    auto uiautomator = [&] { return Output{execOut("uiautomator dump /dev/tty"), false}; };
    if (lock_.around([&] { return unsupported_; })) return uiautomator();
    if (!device_.helperJar) {
        lock_.around([&] { unsupported_ = true; });
        Log::error(tag() + "tolvane-hierarchy.jar is missing from Tolvane: uiautomator's dump reads the screen, and "
                           "refuses one that never goes idle");
        return uiautomator();
    }
    const double lastFrame = device_.lastFrame ? device_.lastFrame() : 0;
    const std::int64_t wait = lastFrame != 0 && hostMediaTime() - lastFrame < 0.3 ? 500 : 1500;

    std::optional<Copy> copy;
    auto install = [&]() -> bool {
        try {
            copy = installHelperJar(*device_.helperJar);
            return true;
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception& error) {
            if (this_task::isCancelled()) throw;
            Log::info(tag() + "Tolvane's view hierarchy dump couldn't be pushed (" + displayDescription(error) +
                      "); uiautomator's this time");
            return false;
        }
    };
    if (!install()) return uiautomator();

    auto output = execOut(UIAutomatorTree::helperCommand(copy->path, wait));
    auto outcome = UIAutomatorTree::helperOutcome(view(output));
    for (bool retried = false;; retried = true) {
        if (outcome == UIAutomatorTree::HelperOutcome::answered) {
            lock_.around([&] { misses_ = 0; });
            return {std::move(output), true};
        }
        // This copy is no good: forget it and take it off the device.
        lock_.around([&] {
            if (copy_ == copy->path) copy_.reset();
        });
        remove(copy->path);
        // An older copy may have vanished from the device: one more run
        // from a fresh one before the helper is given up on this time.
        if (outcome != UIAutomatorTree::HelperOutcome::silent || copy->pushed || retried) break;
        if (!install()) return uiautomator();
        output = execOut(UIAutomatorTree::helperCommand(copy->path, wait));
        outcome = UIAutomatorTree::helperOutcome(view(output));
    }

    const auto said = opening(output);
    const bool silent = outcome == UIAutomatorTree::HelperOutcome::silent;
    const bool givenUp = lock_.around([&] {
        if (silent) {
            if (++misses_ >= 3) unsupported_ = true;
        } else {
            unsupported_ = true;
        }
        return unsupported_;
    });
    Log::info(tag() + "Tolvane's view hierarchy dump " + (silent ? "gave no answer" : "can't run here") + " (" +
              (said.empty() ? std::string("no output") : said) + "); uiautomator's " +
              (givenUp ? "from now on" : "this time"));
    return uiautomator();
}

std::vector<std::uint8_t> AndroidHierarchyDump::dumpHierarchy() {
    for (int attempt = 0;; ++attempt) {
        const auto reading = readHierarchyOutput();
        const auto bytes = view(reading.bytes);
        if (bytes.find("<hierarchy") != std::string_view::npos) {
            auto xml = bytes;
            if (auto start = xml.find("<?xml"); start != std::string_view::npos) xml.remove_prefix(start);
            constexpr std::string_view close = "</hierarchy>";
            if (auto end = xml.find(close); end != std::string_view::npos) xml = xml.substr(0, end + close.size());
            return {xml.begin(), xml.end()};
        }
        const auto said = opening(reading.bytes);
        if (attempt != 2 && !reading.fromHelper && said.find("null root node") != std::string::npos) {
            this_task::sleep(std::chrono::milliseconds(300));
            continue;
        }
        throw ScreenNotDescribed("Android didn't describe the screen" + (said.empty() ? std::string() : " (" + said + ")"));
    }
}

void AndroidHierarchyDump::stop() {
    const auto copy = lock_.around([&] {
        stopped_ = true;
        auto taken = copy_;
        copy_.reset();
        return taken;
    });
    if (copy) remove(*copy);
}

bool AndroidHierarchyDump::helperGivenUp() const {
    return lock_.around([&] { return unsupported_; });
}

std::int64_t AndroidHierarchyDump::helperMisses() const {
    return lock_.around([&] { return misses_; });
}

void AndroidHierarchyDump::forgetCopy(const std::string& path) {
    lock_.around([&] {
        if (copy_ == path) copy_.reset();
    });
}

std::optional<std::string> AndroidHierarchyDump::helperCopy() const {
    return lock_.around([&] { return copy_; });
}

}  // namespace tolvane
