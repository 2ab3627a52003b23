// The filters that the callers pipe other commands' output or files
// through: head, tail, grep, wc, md5sum and od.
#include <openssl/evp.h>

#include <algorithm>

#include <fmt/format.h>

#include "PhoneShell.h"
#include "ShellCommand.h"
#include "foundation/Regex.h"

namespace tolvane::androiddevice {

namespace {

struct Input {
    std::string name;  // "-" for standard input
    std::string bytes;
};

// The files named, or standard input when none is; a file that can't be
// read is said on the errors, as "NAME: FILE: No such file or directory",
// and left out.
std::vector<Input> inputs(ShellCommand& command, const std::vector<std::string>& files, bool& failed) {
    std::vector<Input> all;
    if (files.empty()) return {{"-", allInput(command.io)}};
    for (const auto& file : files) {
        if (file == "-") {
            all.push_back({"-", allInput(command.io)});
            continue;
        }
        auto text = command.readFile(file);
        if (!text) {
            command.io.err(command.name() + ": " + file + ": No such file or directory\n");
            failed = true;
            continue;
        }
        all.push_back({file, std::move(*text)});
    }
    return all;
}

// head and tail [-n COUNT | -COUNT]: the first or last lines of the input.
int headOrTail(ShellCommand& command) {
    long count = 10;
    for (std::size_t k = 1; k < command.args.size(); ++k) {
        const auto& a = command.args[k];
        if (a == "-n") count = integerWord(command.arg(++k)).value_or(10);
        else if (a.size() > 1 && a.front() == '-') count = integerWord(a.substr(1)).value_or(10);
    }
    auto all = textLines(allInput(command.io));
    const std::size_t n = std::min(all.size(), std::size_t(std::max(0L, count)));
    const std::size_t from = command.name() == "tail" ? all.size() - n : 0;
    for (std::size_t k = from; k < from + n; ++k) command.outLine(all[k]);
    return 0;
}

// grep [-m MOST] [-v] [-c] [-q] [-E|-e] PATTERN [FILE…]: the lines that
// match, their count, or only whether any does.
int grep(ShellCommand& command) {
    std::optional<long> most;
    bool invert = false, count = false, quiet = false, havePattern = false;
    std::string pattern;
    std::vector<std::string> files;
    for (std::size_t k = 1; k < command.args.size(); ++k) {
        const auto& a = command.args[k];
        if (a == "-m") most = integerWord(command.arg(++k));
        else if (a == "-e") pattern = command.arg(++k), havePattern = true;
        else if (a.size() > 1 && a.front() == '-' && a.find_first_not_of("vcqE", 1) == std::string::npos) {
            invert = invert || a.find('v') != std::string::npos;
            count = count || a.find('c') != std::string::npos;
            quiet = quiet || a.find('q') != std::string::npos;
        } else if (!havePattern) pattern = a, havePattern = true;
        else files.push_back(a);
    }
    // A pattern that is no regular expression here ("Info{" with a lone
    // brace) is matched as plain text, as grep takes such a brace.
    std::optional<text::Regex> re;
    try {
        re.emplace(pattern, text::Regex::Options{.timeLimit = 100000});
    } catch (const std::invalid_argument&) {
    }
    bool failed = false;
    const auto all = inputs(command, files, failed);
    long total = 0;
    for (const auto& input : all) {
        long found = 0;
        const std::string prefix = all.size() > 1 ? input.name + ":" : "";
        for (auto& l : textLines(input.bytes)) {
            if (most && found >= *most) break;
            bool hit = !re && l.find(pattern) != std::string::npos;
            try {
                hit = hit || (re && re->search(l));
            } catch (const text::RegexTimeOut&) {
            }
            if (hit != invert) {
                if (!count && !quiet) command.outLine(prefix + l);
                ++found;
            }
        }
        if (count && !quiet) command.outLine(prefix + std::to_string(found));
        total += found;
    }
    return failed ? 2 : total > 0 ? 0 : 1;
}

// wc [-l] [-w] [-c|-m] [FILE…]: the lines, words and bytes of each; one
// count alone stands unpadded, several are each seven wide.
int wc(ShellCommand& command) {
    bool lines = false, words = false, bytes = false;
    std::vector<std::string> files;
    for (std::size_t k = 1; k < command.args.size(); ++k) {
        const auto& a = command.args[k];
        if (a.size() > 1 && a.front() == '-' && a.find_first_not_of("lwcm", 1) == std::string::npos) {
            lines = lines || a.find('l') != std::string::npos;
            words = words || a.find('w') != std::string::npos;
            bytes = bytes || a.find_first_of("cm") != std::string::npos;
        } else {
            files.push_back(a);
        }
    }
    if (!lines && !words && !bytes) lines = words = bytes = true;
    const bool padded = int(lines) + int(words) + int(bytes) > 1;
    bool failed = false;
    const auto all = inputs(command, files, failed);
    std::size_t totals[3] = {};
    auto show = [&](const std::size_t counts[3], const std::string& name) {
        std::string line;
        const bool wanted[3] = {lines, words, bytes};
        for (int f = 0; f < 3; ++f)
            if (wanted[f]) line += (line.empty() ? "" : " ") + (padded ? fmt::format("{:7}", counts[f]) : std::to_string(counts[f]));
        command.outLine(name == "-" ? line : line + " " + name);
    };
    for (const auto& input : all) {
        std::size_t counts[3] = {0, 0, input.bytes.size()};
        bool inWord = false;
        for (const char c : input.bytes) {
            if (c == '\n') ++counts[0];
            const bool space = std::isspace(static_cast<unsigned char>(c));
            if (!space && !inWord) ++counts[1];
            inWord = !space;
        }
        for (int f = 0; f < 3; ++f) totals[f] += counts[f];
        show(counts, input.name);
    }
    if (all.size() > 1) show(totals, "total");
    return failed ? 1 : 0;
}

// md5sum [FILE…]: each one's MD5 in hexadecimal and its name.
int md5sum(ShellCommand& command) {
    bool failed = false;
    for (const auto& input : inputs(command, {command.args.begin() + 1, command.args.end()}, failed)) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        EVP_Digest(input.bytes.data(), input.bytes.size(), digest, &size, EVP_md5(), nullptr);
        std::string hex;
        for (unsigned int k = 0; k < size; ++k) hex += fmt::format("{:02x}", digest[k]);
        command.outLine(hex + "  " + input.name);
    }
    return failed ? 1 : 0;
}

// od [-A d|o|x|n] [-t x1|x2|x4|o1|o2|d1|u1|c] [-j SKIP] [-N COUNT] [-b] [-c]
// [FILE…]: the bytes, sixteen a line after their offset.
int od(ShellCommand& command) {
    char radix = 'o', kind = 'o';
    std::size_t size = 2, skip = 0;
    std::optional<std::size_t> most;
    std::vector<std::string> files;
    for (std::size_t k = 1; k < command.args.size(); ++k) {
        std::string a = command.args[k];
        auto value = [&](std::size_t at) { return a.size() > at ? a.substr(at) : command.arg(++k); };
        if (a.rfind("-A", 0) == 0) {
            radix = value(2).c_str()[0];
        } else if (a.rfind("-t", 0) == 0) {
            const std::string type = value(2);
            kind = type.c_str()[0];
            size = kind == 'c' ? 1 : type.size() > 1 ? std::size_t(std::max(1L, integerWord(type.substr(1)).value_or(1))) : 4;
        } else if (a.rfind("-j", 0) == 0) {
            skip = std::size_t(std::max(0L, integerWord(value(2)).value_or(0)));
        } else if (a.rfind("-N", 0) == 0) {
            most = std::size_t(std::max(0L, integerWord(value(2)).value_or(0)));
        } else if (a == "-b") {
            kind = 'o', size = 1;
        } else if (a == "-c") {
            kind = 'c', size = 1;
        } else if (a == "-x") {
            kind = 'x', size = 2;
        } else {
            files.push_back(a);
        }
        if (std::string("doxn").find(radix) == std::string::npos || std::string("xodu c").find(kind) == std::string::npos ||
            (size != 1 && size != 2 && size != 4 && size != 8)) {
            command.io.err("od: bad -A or -t\n");
            return 1;
        }
    }
    bool failed = false;
    std::string bytes;
    for (const auto& input : inputs(command, files, failed)) bytes += input.bytes;
    bytes = skip < bytes.size() ? bytes.substr(skip) : std::string();
    if (most) bytes.resize(std::min(bytes.size(), *most));
    auto offset = [&](std::size_t at) {
        if (radix == 'n') return std::string();
        return radix == 'd' ? fmt::format("{:07}", at) : radix == 'x' ? fmt::format("{:06x}", at) : fmt::format("{:07o}", at);
    };
    const int width = kind == 'x' ? int(size * 2) : kind == 'o' ? int((size * 8 + 2) / 3) : kind == 'c' ? 3 : int(size * 2.41) + 1;
    for (std::size_t at = 0; at < bytes.size(); at += 16) {
        std::string line = offset(skip + at);
        for (std::size_t b = at; b < std::min(bytes.size(), at + 16); b += size) {
            std::uint64_t v = 0;
            for (std::size_t n = 0; n < size; ++n)
                if (b + n < bytes.size()) v |= std::uint64_t(static_cast<unsigned char>(bytes[b + n])) << (8 * n);
            std::string field;
            if (kind == 'x') field = fmt::format("{:0{}x}", v, width);
            else if (kind == 'o') field = fmt::format("{:0{}o}", v, width);
            else if (kind == 'u') field = fmt::format("{:>{}}", v, width);
            else if (kind == 'd') {
                const int bits = int(size * 8);
                const std::int64_t sv = bits == 64 ? std::int64_t(v) : std::int64_t(v << (64 - bits)) >> (64 - bits);
                field = fmt::format("{:>{}}", sv, width);
            } else {
                const unsigned char c = static_cast<unsigned char>(bytes[b]);
                const char* named[] = {"\\0", "\\a", "\\b", "\\t", "\\n", "\\v", "\\f", "\\r"};
                field = c < 8 ? named[c] : c >= 32 && c < 127 ? std::string(1, char(c)) : fmt::format("{:03o}", c);
                field = fmt::format("{:>3}", field);
            }
            line += " " + field;
        }
        command.outLine(line);
    }
    if (radix != 'n') command.outLine(offset(skip + bytes.size()));
    return failed ? 1 : 0;
}

}  // namespace

void addTextCommands(ShellCommandTable& table) {
    table["head"] = headOrTail;
    table["tail"] = headOrTail;
    table["grep"] = grep;
    table["wc"] = wc;
    table["md5sum"] = md5sum;
    table["od"] = od;
}

}  // namespace tolvane::androiddevice
