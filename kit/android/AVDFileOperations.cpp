#include "android/AVDFileOperations.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <system_error>

#include "android/AVDFiles.h"
#include "devices/AndroidEmulator.h"
#include "foundation/HostWords.h"
#include "foundation/OwnerOnlyFile.h"
#include "foundation/Paths.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"

namespace fs = std::filesystem;

namespace tolvane::AVDFiles {
namespace {

bool isAVDLetterOrDigit(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

TolvaneError missingAVDFiles(const std::string& displayName, const fs::path& home) {
    return TolvaneError::localized({"Couldn't find %@'s files in %@.", {displayName, home.string()}});
}

// The file's text, when it reads as UTF-8.
std::optional<std::string> readAVDUTF8(const fs::path& file) {
    auto text = paths::readContents(file);
    if (!text || !text::isValidUTF8(*text)) return std::nullopt;
    return text;
}

std::string readAVDText(const fs::path& file) {
    auto text = readAVDUTF8(file);
    if (!text) throw std::system_error(EIO, std::generic_category(), "Couldn't read " + file.string() + " as UTF-8");
    return *text;
}

}  // namespace

const std::set<std::string>& skippedOnDuplicate() {
    static const std::set<std::string> names{
        "hardware-qemu.ini", "emu-launch-params.txt", "bootcompleted.ini", "read-snapshot.txt", "snapshots", "tmpAdbCmds",
    };
    return names;
}

const std::set<std::string>& removedOnWipe() {
    static const std::set<std::string> names{
        "userdata-qemu.img", "userdata-qemu.img.qcow2", "cache.img",         "cache.img.qcow2",  "encryptionkey.img",
        "encryptionkey.img.qcow2", "snapshots",     "bootcompleted.ini", "read-snapshot.txt",
    };
    return names;
}

bool isSafeID(std::string_view avd) {
    if (avd.empty() || avd == "." || avd == ".." || avd.front() == '-') return false;
    return std::none_of(avd.begin(), avd.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return c == '/' || u < 0x20 || u == 0x7F;
    });
}

std::string homeName(const fs::path& home) { return (home / "").parent_path().filename().string(); }

fs::path stoppedFolder(const std::string& avd, const std::string& displayName, const fs::path& home) {
    // An id that could leave the AVD home, or read as an option, names no AVD.
    if (!isSafeID(avd)) throw missingAVDFiles(displayName, home);
    const auto found = folder(avd, home);
    if (!found) throw missingAVDFiles(displayName, home);
    if (runningPID(*found)) throw TolvaneError::localized({"%@ is running: shut it down first.", {displayName}});
    return *found;
}

std::string avdID(std::string_view displayName) {
    std::string id;
    bool pending = false;
    for (const char32_t c : text::toUTF32(displayName)) {
        if (isAVDLetterOrDigit(c) || c == '.' || c == '-') {
            if (pending && !id.empty()) id += '_';
            pending = false;
            id += static_cast<char>(c);
        } else {
            pending = true;
        }
    }
    return id;
}

std::string copyName(std::string_view displayName, const std::set<std::string>& displayNames,
                     const std::set<std::string>& fileNames) {
    std::string base(displayName);
    if (displayName.ends_with(")")) {
        if (const auto open = displayName.rfind(" ("); open != std::string_view::npos) {
            const auto inner = displayName.substr(open + 2, displayName.size() - 1 - (open + 2));
            if (!inner.empty() && text::decimalInteger(inner)) base = std::string(displayName.substr(0, open));
        }
    }
    for (std::int64_t n = 2;; ++n) {
        auto candidate = base + " (" + std::to_string(n) + ")";
        if (displayNames.count(text::lowercased(candidate))) continue;
        if (fileNames.count(text::lowercased(avdID(candidate)))) continue;
        return candidate;
    }
}

std::string updatingINI(const std::map<std::string, std::string>& values, std::string_view text) {
    std::vector<std::string> lines;
    for (std::size_t start = 0;;) {
        const auto end = text.find('\n', start);
        lines.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    if (lines.back().empty()) lines.pop_back();

    std::set<std::string> done;
    for (auto& line : lines) {
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key(text::trimmedSpacesAndTabs(std::string_view(line).substr(0, equals)));
        if (const auto value = values.find(key); value != values.end()) {
            line = key + "=" + value->second;
            done.insert(key);
        }
    }
    for (const auto& [key, value] : values)
        if (!done.count(key)) lines.push_back(key + "=" + value);

    std::string out;
    for (const auto& line : lines) out += line + "\n";
    if (lines.empty()) out = "\n";
    return out;
}

std::string duplicate(const std::string& avd, const std::string& displayName, const fs::path& home) {
    const auto source = stoppedFolder(avd, displayName, home);

    std::set<std::string> fileNames;
    std::error_code listing;
    for (fs::directory_iterator it(home, listing), end; !listing && it != end; it.increment(listing))
        fileNames.insert(text::lowercased(it->path().stem().string()));
    std::set<std::string> displayNames;
    for (const auto& emulator : installed(home)) displayNames.insert(text::lowercased(emulator.name));

    const auto newName = copyName(displayName, displayNames, fileNames);
    const auto newID = avdID(newName);
    // The copy's id comes from a name read from files: one that could read as
    // an option or a path is not made.
    if (!isSafeID(newID))
        throw TolvaneError::localized({"Couldn't duplicate %@: %@ makes no usable AVD name.", {displayName, newName}});

    const auto target = home / (newID + ".avd");
    if (::mkdir(target.c_str(), 0755) != 0)
        throw fs::filesystem_error("Couldn't make the copy's folder", target, std::error_code(errno, std::generic_category()));
    const auto newINI = home / (newID + ".ini");
    try {
        for (const auto& entry : fs::directory_iterator(source)) {
            const auto name = entry.path().filename().string();
            if (skippedOnDuplicate().count(name) || name.ends_with(".lock") || name.ends_with(".lck"))
                continue;
            fs::copy(entry.path(), target / name, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        }
        const auto config = target / "config.ini";
        writeFileReplacing(config,
                           updatingINI({{"AvdId", newID}, {"avd.ini.displayname", newName}}, readAVDText(config)));

        auto ini = readAVDUTF8(home / (avd + ".ini")).value_or("avd.ini.encoding=UTF-8\n");
        writeFileReplacing(newINI, updatingINI({{"path", fs::absolute(target).string()},
                                                {"path.rel", homeName(home) + "/" + newID + ".avd"}},
                                               ini));
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(target, ignored);
        fs::remove(newINI, ignored);
        throw;
    }
    return newID;
}

void wipeData(const std::string& avd, const std::string& displayName, const fs::path& home) {
    const auto folder = stoppedFolder(avd, displayName, home);
    std::vector<fs::path> doomed;
    for (const auto& entry : fs::directory_iterator(folder))
        if (removedOnWipe().count(entry.path().filename().string())) doomed.push_back(entry.path());
    for (const auto& path : doomed) fs::remove_all(path);
}

void deleteAVD(const std::string& avd, const std::string& displayName, const fs::path& home, const Removal& remove) {
    const auto ini = home / (avd + ".ini");
    const auto folder = stoppedFolder(avd, displayName, home);
    const auto there = [](const fs::path& path) {
        std::error_code ignored;
        return fs::exists(fs::symlink_status(path, ignored));
    };
    remove(folder);
    if (there(ini)) remove(ini);
    // The answer says the AVD is gone: what a removal left (one that failed
    // without a word), or what a program still writing there put back, is
    // removed once more, and what stays after that is told.
    for (const auto& path : {folder, ini}) {
        if (!there(path)) continue;
        remove(path);
        if (there(path))
            throw TolvaneError::localized(
                {"%@ is still on " TOLVANE_THIS_COMPUTER ": %@ couldn't be moved away. Close whatever still uses it, "
                 "then delete it again.",
                 {displayName, path.string()}});
    }
}

void sortByName(std::vector<AndroidEmulator>& emulators) {
    std::stable_sort(emulators.begin(), emulators.end(), [](const AndroidEmulator& a, const AndroidEmulator& b) {
        return text::localizedStandardCompare(a.name, b.name) < 0;
    });
}

}  // namespace tolvane::AVDFiles
