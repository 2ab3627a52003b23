// JSON from outside whose first string is a long one, as a request body of
// one huge text is: the reader that takes long strings apart from the rest
// of the text reads it as nlohmann's parser reads it, the same value or the
// same refusal. (The text is read in full by both, once its first string is
// made long enough to be taken apart.)
#include <string>

#include <nlohmann/json.hpp>

#include "foundation/Json.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = tolvane::fuzz::text(data, size);
    // nlohmann's parser takes a NUL byte for the end of the text and reads
    // what stands before it; the reader of long strings reads the whole
    // text, and refuses what follows the value there.
    if (text.find('\0') != std::string_view::npos) return 0;
    const auto quote = text.find('"');
    if (quote == std::string_view::npos) return 0;
    // Its nesting within the reader's depth, which nlohmann's parser has no
    // limit for.
    const auto plain = tolvane::readJson(text);
    const auto theirs = nlohmann::json::parse(text, nullptr, false);
    if (plain.is_discarded() != theirs.is_discarded() || (!plain.is_discarded() && plain != theirs)) return 0;

    std::string longer(text.substr(0, quote + 1));
    longer.append(std::size_t(1) << 20, 'a');
    longer.append(text.substr(quote + 1));
    const auto read = tolvane::readJson(longer);
    const auto expected = nlohmann::json::parse(longer, nullptr, false);
    tolvane::fuzz::check(read.is_discarded() == expected.is_discarded(), "refused exactly when the parser refuses");
    if (!read.is_discarded()) tolvane::fuzz::check(read == expected, "the same value as the parser reads");
    return 0;
}
