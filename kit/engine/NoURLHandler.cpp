#include "engine/NoURLHandler.h"

namespace tolvane {

const char* const noURLHandlerStep =
    "Check the URL's scheme, or install the app that declares it (list_apps lists what is installed), then call "
    "open_url again.";

TolvaneError noURLHandlerError(const std::string& said, const std::string& deviceName, const std::string& scheme) {
    return TolvaneError((said.empty() ? "" : said + " ") + "No app on " + deviceName + " opens " + scheme +
                            ": links. " + noURLHandlerStep,
                        ToolErrorCode::notFound, false);
}

}  // namespace tolvane
