#pragma once
// The failure vocabulary the bridge shares: which failure code (TB_FAILURE_
// ...) an error text or a library error stands for, the failure of a screen
// stream start, and the busy report of code 11.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::quellink {
class QuellinkError;
}

namespace tolvane::bridge::session {

// A failure text that says the connection itself broke ("Broken",
// "NotConnected" or "Socket" in it).
bool isDisconnect(std::string_view error);

// The failure code an error text stands for; 5 when no rule matches.
std::int64_t classify(std::string_view text);

// The user-facing device issue a lockdown error stands for: 8 locked, 9 not
// trusted, 10 Developer Mode off; nothing for any other error.
std::optional<std::int64_t> issueCode(const quellink::QuellinkError& error);

struct StartFailure {
    std::int64_t code = 0;
    std::string message;
    bool operator==(const StartFailure&) const = default;
};
// A screen stream start's failure text as the attempt's failure: code 11
// takes the readable description the text carries.
StartFailure startError(std::string_view text);

// {"activity": ..., "reason": text}, the error event of code 11.
std::string busyEvent(std::string_view text);

// Whether a failure of the disk image or the stream start may be cured by
// another attempt: all but codes 4, 8, 9, 10 and 12.
bool mayRetry(std::int64_t code);

}  // namespace tolvane::bridge::session
