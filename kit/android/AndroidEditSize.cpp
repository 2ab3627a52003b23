/*
 * Throws for a text of more than 262144 bytes; one of exactly 262144 passes.
 */
#include "android/AndroidEditSize.h"

#include "foundation/TolvaneError.h"

namespace tolvane {

void checkAndroidEditSize(std::string_view text) {
    if (text.size() > androidEditLimit) throw TolvaneError("That's too much text for one Android edit", std::nullopt, false);
}

}  // namespace tolvane
