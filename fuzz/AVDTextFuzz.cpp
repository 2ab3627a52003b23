// Rewrites AVD files' key=value text and turns names read from them into
// AVD ids and display names: the rewrite always ends with one line break,
// sets every line of a key and is stable when done again; ids hold only
// their own characters and are safe as file names and arguments; tidied
// names hold no control characters and no stray blanks.
#include <string>

#include "android/AVDFileOperations.h"
#include "android/AndroidEmulatorDefinition.h"
#include "foundation/Text.h"
#include "fuzz/FuzzSupport.h"

namespace {

bool isIDCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane;
    const auto input = fuzz::text(data, size);

    const std::map<std::string, std::string> values{{"AvdId", "Copy_2"}, {"avd.ini.displayname", "Copy (2)"}};
    const auto rewritten = AVDFiles::updatingINI(values, input);
    fuzz::check(!rewritten.empty() && rewritten.back() == '\n', "the rewrite ends with a line break");
    fuzz::check(AVDFiles::updatingINI(values, rewritten) == rewritten, "a second rewrite changes nothing");
    fuzz::check(("\n" + rewritten).find("\nAvdId=Copy_2\n") != std::string::npos, "the id line is there");

    const auto id = AVDFiles::avdID(input);
    for (char c : id) fuzz::check(isIDCharacter(c), "ids hold letters, digits, '.', '-' and '_' only");
    fuzz::check(id.find("__") == std::string::npos, "separators collapse");
    fuzz::check(id.empty() || (id.front() != '_' && id.back() != '_'), "no separator at either end");

    const auto copy = AVDFiles::copyName(input, {}, {});
    fuzz::check(copy.size() >= 4 && copy.back() == ')', "a copy's name ends in its number");

    const auto free = AndroidEmulatorDefinition::avdNameFor(input, {"Emulator", text::lowercased(id)});
    fuzz::check(AVDFiles::isSafeID(free), "a chosen id is safe as a file name and an argument");
    for (char c : free) fuzz::check(isIDCharacter(c), "a chosen id holds its own characters only");

    if (text::isValidUTF8(input)) {
        const auto clean = AndroidEmulatorDefinition::cleanName(input);
        for (char32_t c : text::toUTF32(clean)) fuzz::check(c >= 0x20 && (c < 0x7F || c > 0x9F), "no control characters");
        fuzz::check(clean.find("  ") == std::string::npos, "blanks collapse");
        fuzz::check(clean.empty() || (clean.front() != ' ' && clean.back() != ' '), "no blanks at either end");
        fuzz::check(AndroidEmulatorDefinition::cleanName(clean) == clean, "tidying twice changes nothing");
    }
    return 0;
}
