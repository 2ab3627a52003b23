// The build's own folders, compiled into this one file alone: they differ
// from clone to clone, and any other file that held them would miss the
// compiler cache in every new clone.
#include "TestSupport.h"

namespace tolvane::testing {

const char* builtBinDir() { return TOLVANE_TEST_BIN_DIR; }
const char* builtSourceDir() { return TOLVANE_TEST_SOURCE_DIR; }

}  // namespace tolvane::testing
