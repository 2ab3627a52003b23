#include "logging/Redactor.h"

#include <openssl/evp.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <functional>
#include <memory>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "foundation/Lock.h"
#include "foundation/Paths.h"
#include "foundation/UserDefaults.h"
#include "foundation/Uuid.h"
#include "platform/UserAccount.h"

namespace tolvane {

namespace {

constexpr const char* saltKey = "diagnosticsSalt";

// ---- this machine's personal strings --------------------------------------

// The name the user gave the machine, when one was set.
std::optional<std::string> prettyHostName() {
    std::istringstream in(paths::readContents("/etc/machine-info").value_or(""));
    std::string line;
    while (std::getline(in, line)) {
        constexpr std::string_view key = "PRETTY_HOSTNAME=";
        if (line.rfind(key, 0) != 0) continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        if (!value.empty()) return value;
    }
    return std::nullopt;
}

// The host name without its domain; the generic "localhost" names no one.
std::optional<std::string> localHostName() {
    std::array<char, 256> buffer{};
    if (gethostname(buffer.data(), buffer.size() - 1) != 0) return std::nullopt;
    std::string name(buffer.data());
    name = name.substr(0, name.find('.'));
    if (name.empty() || text::equalsCaseInsensitive(name, "localhost")) return std::nullopt;
    return name;
}

RedactionList initialList() {
    RedactionList list;
    if (auto name = prettyHostName()) list.add(*name, "[mac]");
    if (auto name = localHostName()) list.add(*name, "[mac]");
    list.add(paths::home().string(), "~");
    const UserAccount account = UserAccount::current();
    list.add(account.fullName, "[user]");
    list.add(account.userName, "[user]");
    return list;
}

// The redactor's tables are never destroyed: threads may still log while
// the process ends, after static destructors have run. The list is replaced
// whole when a name is added, so a line takes it without copying it.
Protected<std::shared_ptr<const RedactionList>>& sharedBox() {
    static auto* box = new Protected<std::shared_ptr<const RedactionList>>(
        std::make_shared<const RedactionList>(initialList()));
    return *box;
}

void changeSharedList(const std::function<void(RedactionList&)>& change) {
    sharedBox().write([&](std::shared_ptr<const RedactionList>& list) {
        auto changed = std::make_shared<RedactionList>(*list);
        change(*changed);
        list = std::move(changed);
    });
}

// ---- shapes ---------------------------------------------------------------

std::vector<int> dottedNumbers(std::string_view s) {
    std::vector<int> numbers;
    std::size_t start = 0;
    while (start <= s.size()) {
        std::size_t dot = s.find('.', start);
        if (dot == std::string_view::npos) dot = s.size();
        std::string_view part = s.substr(start, dot - start);
        int value = 0;
        if (!part.empty()) {
            auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
            if (ec == std::errc() && end == part.data() + part.size()) numbers.push_back(value);
        }
        start = dot + 1;
    }
    return numbers;
}

std::optional<std::string> ipv4(std::string_view match) {
    const auto n = dottedNumbers(match);
    if (n.size() != 4) return std::nullopt;
    for (int v : n)
        if (v > 255) return std::nullopt;
    const int a = n[0], b = n[1];
    if (a == 0 || a == 127) return std::nullopt;
    if (a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168)) return "[IPv4 private]";
    if (a == 169 && b == 254) return "[IPv4 link-local]";
    return "[IPv4]";
}

std::optional<std::string> ipv6(std::string_view match) {
    const std::string_view address = match.substr(0, match.find('%'));
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t colon = address.find(':', start);
        parts.push_back(address.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    if (parts.size() == 6 && std::all_of(parts.begin(), parts.end(), [](auto p) { return p.size() == 2; }))
        return "[MAC]";
    const bool compressed = address.find("::") != std::string_view::npos;
    if (parts.size() != 8 && !compressed) return std::nullopt;  // times such as 12:34:56
    if (std::all_of(parts.begin(), parts.end(), [](auto p) { return p.empty(); })) return std::nullopt;
    if (address.find(":::") != std::string_view::npos || address == "::1") return std::nullopt;
    if (text::lowercased(address).rfind("fe80:", 0) == 0) return "[IPv6 link-local]";
    return "[IPv6]";
}

Redactor::Shape shape(std::string_view pattern, std::function<bool(std::string_view)> mayMatch,
                      std::function<std::optional<std::string>(std::string_view)> replacement) {
    return Redactor::Shape{text::Regex(pattern, text::Regex::Options{.caseInsensitive = true}), std::move(replacement),
                           std::move(mayMatch)};
}

Redactor::Shape fixed(std::string_view pattern, std::function<bool(std::string_view)> mayMatch,
                      std::string replacement) {
    return shape(pattern, std::move(mayMatch),
                 [replacement](std::string_view) -> std::optional<std::string> { return replacement; });
}

// Quick tests before a pattern runs, on ASCII text only: beyond ASCII,
// case-insensitive matching lets other characters stand for letters (the
// Kelvin sign for k) and \d takes every script's digits.
auto containing(std::initializer_list<std::string_view> lowerNeedles) {
    std::vector<std::string_view> needles(lowerNeedles);
    return [needles](std::string_view s) {
        return std::any_of(needles.begin(), needles.end(),
                           [&](std::string_view n) { return text::containsASCIIFolded(s, n); });
    };
}
bool hasHexRun(std::string_view s, std::size_t length) {
    std::size_t run = 0;
    for (char c : s) {
        run = std::isxdigit(static_cast<unsigned char>(c)) ? run + 1 : 0;
        if (run >= length) return true;
    }
    return false;
}
bool hasDigitDotDigit(std::string_view s) {
    for (std::size_t i = 1; i + 1 < s.size(); ++i) {
        if (s[i] == '.' && std::isdigit(static_cast<unsigned char>(s[i - 1])) &&
            std::isdigit(static_cast<unsigned char>(s[i + 1])))
            return true;
    }
    return false;
}
bool hasTwoColons(std::string_view s) { return std::count(s.begin(), s.end(), ':') >= 2; }

const std::vector<Redactor::Shape>& shapes() {
    static const auto& all = *new std::vector<Redactor::Shape>([] {
        std::vector<Redactor::Shape> v;
        const auto eightHex = [](std::string_view s) { return hasHexRun(s, 8); };
        v.push_back(fixed(R"([A-Z0-9._%+-]+@[A-Z0-9.-]+\.[A-Z]{2,})", containing({"@"}), "[email]"));
        v.push_back(fixed(R"(\b[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\b)", eightHex, "[UDID]"));
        v.push_back(fixed(R"(\b[0-9A-F]{8}-[0-9A-F]{16}\b)", eightHex, "[UDID]"));
        v.push_back(fixed(R"(\b[0-9A-F]{40}\b)", [](std::string_view s) { return hasHexRun(s, 40); }, "[UDID]"));
        // User folders: macOS-style ones and this system's /home ones.
        v.push_back(fixed(R"(/(?:Users/(?!Shared/)|home/)[^/\s"'’”]+)", containing({"/users/", "/home/"}), "~"));
        v.push_back(shape(R"(\b(?:ECID|UniqueChipID)\W{0,3}(?:0x)?[0-9A-F]{6,})", containing({"ecid", "uniquechipid"}),
                          [](std::string_view m) {
            std::size_t letters = 0;
            while (letters < m.size() && std::isalpha(static_cast<unsigned char>(m[letters]))) ++letters;
            return std::optional<std::string>(std::string(m.substr(0, letters)) + " [ECID]");
        }));
        v.push_back(shape(R"((?<![\d.])(?<!version )(?<!v)\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}(?![\d]|\.\d))",
                          hasDigitDotDigit, ipv4));
        v.push_back(shape(R"((?<![\w:.%])(?:[0-9A-F]{0,4}:){2,7}[0-9A-F]{0,4}(?:%[\w]+)?(?![\w:]))", hasTwoColons, ipv6));
        v.push_back(fixed(R"(\b[A-Z0-9][A-Z0-9-]*\.local\b\.?)", containing({".local"}), "[host].local"));
        return v;
    }());
    return all;
}

// ---- salt -----------------------------------------------------------------

Protected<std::optional<std::string>>& saltBox() {
    static auto* box = new Protected<std::optional<std::string>>();
    return *box;
}

std::string installSalt() {
    return saltBox().write([](std::optional<std::string>& salt) {
        if (!salt) {
            auto defaults = UserDefaults::standard();
            auto stored = defaults->string(saltKey);
            if (!stored || stored->empty()) {
                stored = Uuid::random().string();
                defaults->set(saltKey, *stored);
            }
            salt = *stored;
        }
        return *salt;
    });
}

// Letter (the letter and mark categories), decimal digit, or a blank
// (space separators and tab).
bool isBlank(UChar32 c) { return c == U'\t' || u_charType(c) == U_SPACE_SEPARATOR; }
bool isLetter(UChar32 c) { return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK)) != 0; }
bool isDecimalDigit(UChar32 c) { return u_charType(c) == U_DECIMAL_DIGIT_NUMBER; }

}  // namespace

std::string Redactor::redact(std::string_view input) {
    return redactShapes(sharedBox().get()->apply(input));
}

std::string Redactor::redactShapes(std::string_view input) {
    std::string current(input);
    const bool ascii =
        std::all_of(input.begin(), input.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    for (const auto& s : shapes()) {
        if (ascii && s.mayMatch && !s.mayMatch(current)) continue;
        const auto matches = s.regex.allMatches(current);
        for (auto m = matches.rbegin(); m != matches.rend(); ++m) {
            auto replacement = s.replacement(std::string_view(current).substr(m->begin, m->end - m->begin));
            if (replacement) current.replace(m->begin, m->end - m->begin, *replacement);
        }
    }
    return current;
}

std::string Redactor::stripQuotes(std::string_view input) {
    static const auto& quotes = *new std::array<text::Regex, 3>{
        text::Regex(R"((")[^"\n]*("))"),
        text::Regex(R"((“)[^”\n]*(”))"),
        text::Regex(R"((‘)[^’\n]*(’))"),
    };
    std::string current(input);
    for (const auto& q : quotes) current = q.replaceAll(current, "$1…$2");
    return current;
}

void Redactor::registerName(std::string_view value, std::string_view replacement) {
    changeSharedList([&](RedactionList& list) { list.add(value, replacement); });
}

void Redactor::registerNames(const std::vector<std::string>& values, std::string_view replacement) {
    changeSharedList([&](RedactionList& list) {
        for (const std::string& value : values) list.add(value, replacement);
    });
}

RedactionList Redactor::sharedList() { return *sharedBox().get(); }

bool Redactor::isPersonal(std::string_view s) {
    if (text::graphemeCount(s) < 3) return false;
    const std::string lower = text::lowercased(s);
    return lower != "iphone" && lower != "ipad";
}

std::string Redactor::lettersDigitsAndSpaces(std::string_view s) {
    std::u32string kept;
    for (char32_t c : text::toUTF32(s)) {
        const auto u = static_cast<UChar32>(c);
        if (isLetter(u) || isDecimalDigit(u) || isBlank(u) || c == U'\u2019' || c == U'\'') kept += c;
    }
    return text::fromUTF32(kept);
}

std::string Redactor::plainName(std::string_view s) {
    std::u32string kept = text::toUTF32(lettersDigitsAndSpaces(s));
    std::size_t first = 0, last = kept.size();
    while (first < last && isBlank(static_cast<UChar32>(kept[first]))) ++first;
    while (last > first && isBlank(static_cast<UChar32>(kept[last - 1]))) --last;
    return text::fromUTF32(std::u32string_view(kept).substr(first, last - first));
}

std::string Redactor::shortHash(std::string_view value) {
    const std::string input = installSalt() + std::string(value);
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(input.data(), input.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return fmt::format("{:02x}{:02x}", digest[0], digest[1]);
}

void Redactor::resetSaltForTesting() {
    saltBox().set(std::nullopt);
}

void Redactor::resetListForTesting() { sharedBox().set(std::make_shared<const RedactionList>(initialList())); }

}  // namespace tolvane
