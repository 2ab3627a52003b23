#pragma once
// Diagnostics for whoever reads the program's standard error.
#include <string_view>

namespace tolvane {

// Writes `text` to the standard error as far as it goes. A full disk or a
// closed stream behind it costs the text, never the caller: a diagnostic
// told from a failure's handler must not become a failure of its own.
void tellStandardError(std::string_view text) noexcept;

}  // namespace tolvane
