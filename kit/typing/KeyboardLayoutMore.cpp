// The further layouts, reached by id or by an iOS layout name only.
#include "typing/KeyboardLayout.h"

namespace tolvane::KeyboardLayoutCatalog {

const std::vector<KeyboardLayoutRow>& moreRows() {
    static const std::vector<KeyboardLayoutRow> rows;
    return rows;
}

}  // namespace tolvane::KeyboardLayoutCatalog
