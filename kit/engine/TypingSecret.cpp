#include "engine/TypingSecret.h"

namespace tolvane::TypingSecret {

const TaskLocal<bool>& binding() {
    static const TaskLocal<bool> local;
    return local;
}

bool active() {
    auto value = binding().get();
    return value && *value;
}

}  // namespace tolvane::TypingSecret
