// CONTRACT STUB: replaced by the real implementation.
#include "build/BuildRunner.h"

#include <stdexcept>

#include "apps/AppTarget.h"

namespace tolvane {

BuildRunner::BuildRunner() = default;
BuildRunner::~BuildRunner() = default;

BuildResult BuildRunner::buildAndRun(const std::string&, const std::optional<std::string>&,
                                     const std::optional<std::string>&, const std::string&, bool) {
    throw std::logic_error("BuildRunner: contract stub");
}

BuildResult BuildRunner::buildAndRunGradle(const std::string&, const std::optional<std::string>&,
                                           const std::optional<std::string>&, const std::optional<std::string>&,
                                           const AppTarget&) {
    throw std::logic_error("BuildRunner: contract stub");
}

std::optional<BuildResult> BuildRunner::lastResult() const { return std::nullopt; }

}  // namespace tolvane
