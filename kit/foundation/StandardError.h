#pragma once
// Diagnostics for whoever reads the program's standard error.
#include <exception>
#include <string_view>

namespace tolvane {

// Writes `text` to the standard error as far as it goes. A full disk or a
// closed stream behind it costs the text, never the caller: a diagnostic
// told from a failure's handler must not become a failure of its own.
void tellStandardError(std::string_view text) noexcept;

// Tells "<program>: <what> "<label>" failed: <the error's text>" (no label
// when empty) of work that threw `error`. Short of memory the line says
// less rather than fail itself: a worker's catch that failed in turn would
// end the program.
void tellFailure(std::string_view what, std::exception_ptr error, std::string_view label = {}) noexcept;

}  // namespace tolvane
