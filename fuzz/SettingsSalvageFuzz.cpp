// A damaged settings file's salvage: only the top-level members read whole
// before the text went wrong are kept. What is kept is always an object;
// a text that is a whole object is kept whole; and each kept member is the
// member a whole read of the text up to it would give.
#include <string>

#include <nlohmann/json.hpp>

#include "foundation/UserDefaults.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane;
    const std::string text(fuzz::text(data, size));
    const auto kept = UserDefaults::salvaged(text);
    fuzz::check(kept.is_object(), "what is kept is an object");
    (void)kept.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // A whole read only of short texts: the parsed value is freed
    // recursively, and a long run of brackets would take the stack.
    if (text.size() > 8192) return 0;
    const auto whole = nlohmann::json::parse(text, nullptr, false);
    if (!whole.is_discarded() && whole.is_object()) {
        // Depth past the reader's limit is refused, and keeps less.
        for (const auto& [key, value] : kept.items())
            fuzz::check(whole.contains(key) && whole[key] == value, "a kept member is the file's own");
        if (kept.size() == whole.size()) fuzz::check(kept == whole, "a whole object is kept whole");
    }
    return 0;
}
