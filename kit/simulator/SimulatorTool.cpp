#include "simulator/SimulatorTool.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "foundation/OwnerOnlyFile.h"
#include "foundation/Paths.h"
#include "foundation/StoredFile.h"
#include "foundation/Task.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"
#include "foundation/Uuid.h"
#include "simulator/CoreSimulator.h"
#include "platform/ToolPaths.h"

namespace tolvane {

namespace fs = std::filesystem;

namespace {

// The word baked into the build and the cache key alike.
constexpr const char* architecture = "x86_64";
constexpr double buildTimeout = 120;
constexpr std::size_t buildErrorLength = 300;

// SHA-256 fed piece by piece, as lower-case hex digits of its first bytes.
class Sha256 {
public:
    Sha256() { EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr); }
    void update(std::string_view bytes) { EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()); }
    std::string finishHex(std::size_t digestBytes) {
        std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
        unsigned int length = 0;
        EVP_DigestFinal_ex(context_.get(), digest.data(), &length);
        std::string hex;
        for (std::size_t i = 0; i < digestBytes && i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
        return hex;
    }

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_{EVP_MD_CTX_new(), EVP_MD_CTX_free};
};

std::string sha256Hex(std::string_view bytes, std::size_t digestBytes) {
    Sha256 digest;
    digest.update(bytes);
    return digest.finishHex(digestBytes);
}

fs::path hashFile(const fs::path& entry) { return entry.string() + ".sha256"; }

// Makes the folder (0700 for what is made) and holds it private: it must be
// a real folder of ours; one that others may enter is closed to them.
void makePrivateFolder(const fs::path& folder) {
    fs::path path;
    for (const auto& part : folder) {
        path /= part;
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
            throw std::system_error(errno, std::generic_category(), "mkdir " + path.string());
    }
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0)
        throw std::system_error(errno, std::generic_category(), "lstat " + folder.string());
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        throw TolvaneError("The simulator tools folder " + folder.string() + " belongs to someone else");
    if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
        throw std::system_error(errno, std::generic_category(), "chmod " + folder.string());
}

// A helper tool runs to megabytes; a copy of the stand-in's, built with
// the address sanitizer, to hundreds. The check before every run hashes it
// as it is read, never holding it, so the bound is of how long that check
// may take, not of memory: what is far past any tool (a sparse file of
// terabytes) is refused at once instead of read for minutes. Its hash is
// one line.
constexpr std::size_t toolLimit = std::size_t(1) << 30;

// The SHA-256 of the entry, read through `StoredFile::scan` and taken only
// when its state is `read`.
std::pair<StoredFile, std::string> hashed(const fs::path& entry, const StoredFile::Vet& vet = {}) {
    Sha256 digest;
    auto file = StoredFile::scan(entry, toolLimit, [&digest](std::string_view piece) { digest.update(piece); }, vet);
    return {std::move(file), digest.finishHex(32)};
}

// An entry is run only when it is still what was put there: a regular file
// of ours that nobody else may write, whose hash is the one recorded. The
// entry is judged by the descriptor it is read through.
bool isTrusted(const fs::path& entry) {
    const auto recorded = StoredFile::read(hashFile(entry), StoredFile::recordLimit);
    if (recorded.state != StoredFile::State::read) return false;
    const auto [contents, hash] = hashed(entry, [](const struct stat& info) -> std::optional<std::string> {
        if (info.st_uid != ::geteuid() || (info.st_mode & 022) != 0 || (info.st_mode & S_IXUSR) == 0)
            return "is no tool of this user's alone";
        return std::nullopt;
    });
    return contents.state == StoredFile::State::read && text::trimmed(recorded.bytes) == hash;
}

// Moves the built file into place, by way of a copy inside the cache folder
// when it sits on another file system, and records its hash.
void putInPlace(const fs::path& built, const fs::path& entry) {
    std::error_code ignored;
    fs::remove(entry, ignored);
    fs::remove(hashFile(entry), ignored);
    std::error_code error;
    fs::rename(built, entry, error);
    if (error == std::errc::cross_device_link) {
        auto partial = entry.string() + ".partial-" + Uuid::random().string();
        fs::copy_file(built, partial);
        fs::rename(partial, entry);
    } else if (error) {
        throw fs::filesystem_error("move", built, entry, error);
    }
    fs::permissions(entry, fs::perms::owner_all);
    const auto [contents, hash] = hashed(entry);
    if (contents.state != StoredFile::State::read) {
        // What was built can't be checked before a run, so it never runs:
        // gone, and said as the reader found it (far too large, no regular
        // file), not as a failed read.
        std::error_code ignoredRemoval;
        fs::remove(entry, ignoredRemoval);
        if (contents.error) throw std::system_error(contents.error, std::generic_category(), "read " + entry.string());
        throw TolvaneError("The simulator's " + entry.filename().string() + " tool that was built can't be used: " +
                           contents.sentence(entry));
    }
    writeOwnerOnlyFile(hashFile(entry), hash);
}

// Removes the build's temporary folder on every way out.
struct TemporaryFolder {
    fs::path path;
    ~TemporaryFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

}  // namespace

std::string SimulatorTool::entitlementsPlist(const std::vector<std::string>& keys) {
    std::string plist =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\"><dict>";
    for (const auto& key : keys) plist += "<key>" + key + "</key><true/>";
    return plist + "</dict></plist>";
}

fs::path SimulatorTool::cacheFolder() { return paths::caches() / "com.vantorel.tolvane" / "SimulatorTools"; }

std::string SimulatorTool::cacheKey(const std::string& developerFolder) const {
    return sha256Hex(source + entitlements + developerFolder + architecture, 8);
}

fs::path SimulatorTool::cacheEntry(const std::string& developerFolder) const {
    return cacheFolder() / (name + "-" + cacheKey(developerFolder));
}

std::vector<std::string> SimulatorTool::buildArguments(const fs::path& entitlementsFile, const fs::path& output,
                                                       const fs::path& sourceFile) {
    return {"--sdk",
            "iphonesimulator",
            "clang",
            "-arch",
            architecture,
            "-mios-simulator-version-min=27.0",
            "-fobjc-arc",
            "-framework",
            "Foundation",
            "-Wl,-sectcreate,__TEXT,__entitlements," + entitlementsFile.string(),
            "-o",
            output.string(),
            sourceFile.string()};
}

fs::path SimulatorTool::executable(const std::string& developerFolder) const {
    auto entry = cacheEntry(developerFolder);
    std::error_code error;
    if (fs::is_directory(entry.parent_path(), error)) {
        makePrivateFolder(entry.parent_path());
        if (isTrusted(entry)) return entry;
    }

    TemporaryFolder temporary{paths::temporary() / ("tolvane-" + name + "-" + Uuid::random().string())};
    fs::create_directories(temporary.path);
    auto sourceFile = temporary.path / (name + ".m");
    auto entitlementsFile = temporary.path / (name + ".entitlements");
    auto output = temporary.path / name;
    writeOwnerOnlyFile(sourceFile, source);
    writeOwnerOnlyFile(entitlementsFile, entitlements);

    auto built = Shell::run(ToolPaths::xcrun(), buildArguments(entitlementsFile, output, sourceFile), std::nullopt,
                            buildTimeout, std::nullopt, false, std::nullopt, nullptr);
    if (built.status != 0)
        throw TolvaneError("Couldn't build the simulator's " + name + " tool with Xcode's simulator SDK: " +
                           text::prefixGraphemes(built.stderrText(), buildErrorLength));

    makePrivateFolder(entry.parent_path());
    putInPlace(output, entry);
    return entry;
}

fs::path SimulatorTool::executable() const { return executable(CoreSimulator::developerFolder()); }

std::string simulatorToolFailure(const Shell::Output& output) {
    std::string stderrText = output.stderrText();
    std::string last;
    std::size_t start = 0;
    while (start <= stderrText.size()) {
        auto end = stderrText.find('\n', start);
        if (end == std::string::npos) end = stderrText.size();
        auto line = text::trimmed(std::string_view(stderrText).substr(start, end - start));
        if (!line.empty()) last = line;
        start = end + 1;
    }
    return last.empty() ? "status " + std::to_string(output.status) : last;
}

Shell::Output SimulatorTool::run(const std::string& udid, const std::vector<std::string>& arguments, double timeout,
                                 const std::string& developerFolder) const {
    auto tool = executable(developerFolder);
    std::vector<std::string> words{"simctl", "spawn", udid, tool.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    auto output = Shell::run(ToolPaths::xcrun(), words, std::nullopt, timeout, std::nullopt, false, std::nullopt,
                             nullptr);
    if (output.status != 0) throw TolvaneError(simulatorToolFailure(output));
    return output;
}

Shell::Output SimulatorTool::run(const std::string& udid, const std::vector<std::string>& arguments,
                                 double timeout) const {
    return run(udid, arguments, timeout, CoreSimulator::developerFolder());
}

void openURLInApp(const std::string& udid, const std::string& bundleID, const std::string& url) {
    openURLInApp(udid, bundleID, url, CoreSimulator::developerFolder());
}

void openURLInApp(const std::string& udid, const std::string& bundleID, const std::string& url,
                  const std::string& developerFolder) {
    try {
        SimulatorTool::openApp().run(udid, {bundleID, url}, 30, developerFolder);
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& failure) {
        throw TolvaneError("Couldn't open " + url + " in " + bundleID + ": " + displayDescription(failure));
    }
}

const SimulatorTool& SimulatorTool::openApp() {
    static const SimulatorTool tool{"open-app", R"objc(// open-app <bundle id> <url>: opens a URL in one particular app.
#import <Foundation/Foundation.h>
#import <objc/message.h>
#include <dlfcn.h>

int main(int argc, const char *argv[]) {
    @autoreleasepool {
        if (argc != 3) {
            fputs("usage: open-app <bundle id> <url>\n", stderr);
            return 1;
        }
        NSString *bundleID = [NSString stringWithUTF8String:argv[1]];
        NSURL *url = [NSURL URLWithString:[NSString stringWithUTF8String:argv[2]]];
        if (url == nil) {
            fprintf(stderr, "not a URL: %s\n", argv[2]);
            return 1;
        }
        dlopen("/System/Library/PrivateFrameworks/FrontBoardServices.framework/FrontBoardServices", RTLD_NOW);
        Class serviceClass = NSClassFromString(@"FBSOpenApplicationService");
        Class optionsClass = NSClassFromString(@"FBSOpenApplicationOptions");
        if (serviceClass == nil || optionsClass == nil) {
            fputs("this simulator has no FrontBoard open service\n", stderr);
            return 2;
        }
        id service = ((id (*)(id, SEL))objc_msgSend)(serviceClass, NSSelectorFromString(@"serviceWithDefaultShellEndpoint"));
        NSDictionary *choices = @{@"__PayloadURL": url, @"__ActivateSuspended": @NO};
        id options = ((id (*)(id, SEL, id))objc_msgSend)(optionsClass, NSSelectorFromString(@"optionsWithDictionary:"), choices);
        dispatch_semaphore_t answered = dispatch_semaphore_create(0);
        __block NSError *failure = nil;
        void (^completion)(id, NSError *) = ^(id process, NSError *error) {
            failure = error;
            dispatch_semaphore_signal(answered);
        };
        ((void (*)(id, SEL, id, id, id))objc_msgSend)(service, NSSelectorFromString(@"openApplication:withOptions:completion:"),
                                                     bundleID, options, completion);
        if (dispatch_semaphore_wait(answered, dispatch_time(DISPATCH_TIME_NOW, 15 * NSEC_PER_SEC)) != 0) {
            fputs("FrontBoard didn't answer\n", stderr);
            return 3;
        }
        if (failure != nil) {
            NSString *why = failure.localizedDescription ?: failure.description;
            fprintf(stderr, "%s\n", why.UTF8String);
            return 4;
        }
        puts("opened");
        return 0;
    }
}
)objc",
                                    entitlementsPlist({"com.apple.frontboard.launchapplications"})};
    return tool;
}

}  // namespace tolvane
