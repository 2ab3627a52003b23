#include "TransferStats.h"

#include <nlohmann/json.hpp>

namespace tolvane::bridge::files {

nlohmann::json Stats::json() const {
    return nlohmann::json{{"bytes", bytes},
                          {"directories", directories},
                          {"files", files},
                          {"links", links},
                          {"skipped", skipped}};
}

}  // namespace tolvane::bridge::files
