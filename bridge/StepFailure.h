#pragma once
// The failure of one step of a session (reading displays, starting the
// stream, the HID path, the disk image, a link): a text and, where the step
// names one, a failure code of the bridge. Its own type, so that a step's
// failure is never confused with the cancellation of a wait, which Asio
// reports as a system error.
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "tolvane_bridge.h"

namespace tolvane::bridge {

class StepFailure : public std::exception {
public:
    explicit StepFailure(std::string text, std::int64_t code = TB_FAILURE_OTHER) : text_(std::move(text)), code_(code) {}
    const char* what() const noexcept override { return text_.c_str(); }
    const std::string& text() const noexcept { return text_; }
    std::int64_t code() const noexcept { return code_; }

private:
    std::string text_;
    std::int64_t code_;
};

// The compact JSON object {"error": text} that failed requests answer.
std::string failureJson(std::string_view text);

// The diagnostic form of a failure of the protocol library (QuellinkError,
// or an IoError as the library wraps it), the text of any other failure;
// a cancellation is rethrown.
std::string libraryDiagnostic(const std::exception_ptr& thrown);

// A step's failure as a StepFailure: itself, or the diagnostic form of any
// other failure with the code of "any other failure"; a cancellation is
// rethrown.
StepFailure asStepFailure(const std::exception_ptr& thrown);

}  // namespace tolvane::bridge
