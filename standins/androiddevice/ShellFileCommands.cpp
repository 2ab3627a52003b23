// The file commands, as toybox answers them, over the phone's own files:
// ls, stat, cat, rm, mkdir and df.
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include <fmt/format.h>

#include "PhoneShell.h"
#include "PhoneState.h"
#include "ShellCommand.h"

namespace tolvane::androiddevice {

namespace fs = std::filesystem;

namespace {

// stat's %F: what kind of file it is, in stat's words.
std::string fileTypeText(const struct stat& st) {
    // The mode must come from lstat for the link case to be reached, since stat would describe the
    // link's target.
    if (S_ISDIR(st.st_mode)) return "directory";
    if (S_ISLNK(st.st_mode)) return "symbolic link";
    if (S_ISREG(st.st_mode)) return st.st_size == 0 ? "regular empty file" : "regular file";
    return "special file";
}

// One entry of ls -l as toybox prints it: mode, links, owner, group, size,
// date, time, name, and a link's target after " -> ".
std::string listingLine(const fs::path& file, const std::string& shown) {
    // Zeroed first, so if lstat fails, for a file that has just gone, the line shows zeros and a
    // 1970 date instead of stray memory.
    struct stat st{};
    ::lstat(file.c_str(), &st);
    std::tm tm{};
    // The time is shown in UTC, so the listing doesn't depend on the host's time zone: a
    // modification time of 0 prints as 1970-01-01 00:00.
    gmtime_r(&st.st_mtime, &tm);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", &tm);
    std::string name = shown;
    std::error_code ec;
    // With the error code given, a link that can't be read yields an empty target instead of an
    // exception.
    if (S_ISLNK(st.st_mode)) name += " -> " + fs::read_symlink(file, ec).string();
    // The widths are minimums: a size of 42 is padded to five places, and one of 1234567 pushes
    // the rest of the line to the right.
    return fmt::format("{} {:>2} shell shell {:>5} {} {}", modeText(st.st_mode), st.st_nlink, st.st_size, when, name);
}

// ls -l's first line for a folder: the 1 KiB blocks its entries take.
std::string listingTotal(const std::vector<std::pair<fs::path, std::string>>& entries) {
    long long blocks = 0;
    for (auto& entry : entries) {
        struct stat st{};
        // st_blocks counts 512-byte units, so 8 of them add 4. An entry that can't be read adds
        // nothing.
        if (::lstat(entry.first.c_str(), &st) == 0) blocks += st.st_blocks / 2;
    }
    return "total " + std::to_string(blocks);
}

// What ls lists for one existing path: a folder's entries (with . and ..
// for -a) or the file itself; host path and the name shown.
std::vector<std::pair<fs::path, std::string>> listed(const fs::path& host, const std::string& given, bool all) {
    std::vector<std::pair<fs::path, std::string>> entries;
    std::error_code ec;
    // is_directory follows links, so a link to a folder lists what is in that folder. The file
    // branch keeps the path as the user typed it, while a folder's entries show bare names.
    if (!fs::is_directory(host, ec)) {
        entries.emplace_back(host, given);
        return entries;
    }
    // A folder that can't be opened gives an empty loop through the error code. An entry's file
    // name is never empty, so taking its first character below is valid.
    for (auto& e : fs::directory_iterator(host, ec))
        if (all || e.path().filename().string().front() != '.') entries.emplace_back(e.path(), e.path().filename().string());
    // All paths share the same parent here, so this orders by name. It has to come before the dot
    // entries are added, as a name starting with a character lower than '.' would otherwise sort
    // ahead of them.
    std::sort(entries.begin(), entries.end());
    if (all) {
        entries.insert(entries.begin(), {{host / "..", ".."}});
        // Inserted second so that it lands in front of "..".
        entries.insert(entries.begin(), {{host, "."}});
    }
    return entries;
}

// Reads all options before listing anything, so they apply to every path wherever they stand. A
// missing path sets the status to 1, and the others are still listed.
int ls(ShellCommand& command) {
    bool longForm = false, all = false;
    std::vector<std::string> paths;
    for (std::size_t k = 1; k < command.args.size(); ++k) {
        const auto& a = command.args[k];
        // Letters may be combined, as in -la, and those other than l and a have no effect. A lone
        // "-" counts as a path.
        if (a.front() == '-' && a.size() > 1) {
            longForm = longForm || a.find('l') != std::string::npos;
            all = all || a.find('a') != std::string::npos;
        } else {
            paths.push_back(a);
        }
    }
    if (paths.empty()) paths.push_back(command.cwd);
    int status = 0;
    for (auto& p : paths) {
        auto host = command.state.hostPath(command.resolve(p));
        std::error_code ec;
        if (!host || !fs::exists(*host, ec)) {
            command.io.err("ls: " + p + ": No such file or directory\n");
            status = 1;
            continue;
        }
        const bool folder = fs::is_directory(*host, ec);
        const auto entries = listed(*host, p, all);
        // The total belongs to a folder's long listing only; a single file gets just its own line.
        if (longForm && folder) command.outLine(listingTotal(entries));
        for (auto& [e, shown] : entries) command.outLine(longForm ? listingLine(e, shown) : shown);
    }
    return status;
}

// stat -c's format for one file.
std::string statFormatted(const std::string& format, const std::string& path, const struct stat& st) {
    std::string text;
    for (std::size_t k = 0; k < format.size(); ++k) {
        // A '%' that ends the format has no letter to act on and is copied as it is.
        if (format[k] != '%' || k + 1 >= format.size()) {
            text += format[k];
            continue;
        }
        // The increment consumes the letter, so the loop goes on after it: "%s %n" for a 12-byte
        // a.txt gives "12 a.txt".
        switch (format[++k]) {
            case 's': text += std::to_string(st.st_size); break;
            case 'n': text += path; break;
            case 'Y': text += std::to_string(st.st_mtime); break;
            // The mask drops the file type bits: mode 0100644 prints as 644.
            case 'a': text += fmt::format("{:o}", st.st_mode & 07777); break;
            case 'A': text += modeText(st.st_mode); break;
            case 'F': text += fileTypeText(st); break;
            case 'U': text += "shell"; break;
            case '%': text += '%'; break;
            // An unknown letter is kept together with its '%'.
            default: text += '%', text += format[k]; break;
        }
    }
    return text;
}

// Uses lstat, so a link is described itself and not what it points to.
int statCommand(ShellCommand& command) {
    std::string format;
    std::vector<std::string> paths;
    for (std::size_t k = 1; k < command.args.size(); ++k) {
        // The increment takes the format's word out of the paths. A -c at the very end gets an
        // empty format, which selects the full text below.
        if (command.args[k] == "-c") format = command.arg(++k);
        else paths.push_back(command.args[k]);
    }
    int status = 0;
    for (auto& p : paths) {
        auto host = command.state.hostPath(command.resolve(p));
        struct stat st{};
        // The host path is tested first, because it must not be dereferenced when there is none.
        if (!host || ::lstat(host->c_str(), &st) != 0) {
            command.io.err("stat: '" + p + "': No such file or directory\n");
            status = 1;
            continue;
        }
        if (!format.empty()) {
            command.outLine(statFormatted(format, p, st));
            continue;
        }
        command.outLine("  File: " + p);
        command.outLine(fmt::format("  Size: {}\t Blocks: {}\t IO Blocks: 4096\t{}", st.st_size, st.st_blocks,
                                    S_ISDIR(st.st_mode) ? "directory" : "regular file"));
        command.outLine(fmt::format("Access: (0{:o}/{})\tUid: ( 2000/   shell)\tGid: ( 2000/   shell)",
                                    st.st_mode & 07777, modeText(st.st_mode)));
    }
    return status;
}

int cat(ShellCommand& command) {
    // With no files named, it copies its input; the comma writes first and then returns 0.
    if (command.args.size() == 1) return command.io.out(allInput(command.io)), 0;
    int status = 0;
    for (std::size_t k = 1; k < command.args.size(); ++k) {
        // Each file is read whole before it is written, so one that can't be read leaves only its
        // error message and the next one follows.
        const auto text = command.readFile(command.args[k]);
        if (!text) {
            command.io.err("cat: " + command.args[k] + ": No such file or directory\n");
            status = 1;
            continue;
        }
        command.io.out(*text);
    }
    return status;
}

int rm(ShellCommand& command) {
    bool force = false, recursive = false;
    int status = 0;
    for (std::size_t k = 1; k < command.args.size(); ++k) {
        const auto& a = command.args[k];
        if (a.front() == '-' && a.size() > 1) {
            // Options are read in the same pass as the paths, so one acts on the paths that come
            // after it.
            force = force || a.find('f') != std::string::npos;
            recursive = recursive || a.find_first_of("rR") != std::string::npos;
            continue;
        }
        auto host = command.state.hostPath(command.resolve(a));
        std::error_code ec;
        if (!host || !fs::exists(*host, ec)) {
            // The comma keeps both the message and the status under the if, so with -f a missing
            // file is passed over silently.
            if (!force) command.io.err("rm: " + a + ": No such file or directory\n"), status = 1;
            continue;
        }
        if (fs::is_directory(*host, ec) && !recursive) {
            command.io.err("rm: " + a + ": Is a directory\n");
            status = 1;
            continue;
        }
        // Takes a single file or a whole tree; links in the tree are removed themselves, not
        // followed.
        fs::remove_all(*host, ec);
    }
    return status;
}

// mkdir makes the folders between too, as with -p.
int makeFolders(ShellCommand& command) {
    int status = 0;
    for (std::size_t k = 1; k < command.args.size(); ++k) {
        if (command.args[k].front() == '-') continue;
        auto host = command.state.hostPath(command.resolve(command.args[k]));
        std::error_code ec;
        // A path with no place on the host is the case that sets the status. A folder that already
        // exists is no error for create_directories.
        if (!host) status = 1;
        else fs::create_directories(*host, ec);
    }
    return status;
}

// The figures are fixed and the arguments ignored. 21375416 of 115164080 blocks is about 18.6%,
// shown rounded up as 19%.
int df(ShellCommand& command) {
    command.outLine("Filesystem     1K-blocks    Used Available Use% Mounted on");
    command.outLine("/dev/block/dm-48 115164080 21375416  93657592  19% /data");
    return 0;
}

}  // namespace

void addFileCommands(ShellCommandTable& table) {
    table["ls"] = ls;
    table["stat"] = statCommand;
    table["cat"] = cat;
    table["rm"] = rm;
    table["mkdir"] = makeFolders;
    table["df"] = df;
}

}  // namespace tolvane::androiddevice
