#pragma once
// Whether the calling task is typing or tapping a saved secret (a passcode
// or a password the user saved). While it is, an engine writes no log line
// with the position of a touch it sends, so the secret can't be read back
// from where its keys lie. A task-local value: it covers exactly the calls
// made inside `during`, and the tasks they start, and nothing beside them.
#include <utility>

#include "foundation/Task.h"

namespace tolvane::TypingSecret {

const TaskLocal<bool>& binding();

// True inside `during`.
bool active();

// Runs `body` with the flag set; it is put back when body returns or throws.
template <class F>
decltype(auto) during(F&& body) {
    return binding().withValue(true, std::forward<F>(body));
}

}  // namespace tolvane::TypingSecret
