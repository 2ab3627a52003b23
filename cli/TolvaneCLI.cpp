#include "cli/TolvaneCLI.h"

namespace tolvane {

RootCommand TolvaneCLI::root() { return {}; }

int TolvaneCLI::main(const std::vector<std::string>&) { return 0; }

}  // namespace tolvane
