// Google's Android SDK list, read at most once an hour, and the install of
// the platform tools.
#include "appmodel/AppModel.h"

namespace tolvane {

void AppModel::loadAndroidRepository() {}
void AppModel::installAndroidTools() {}
void AppModel::setAndroidToolsInstall(std::optional<AndroidToolsInstall> value) {
    androidToolsInstall_.value_.set(std::move(value));
}

}  // namespace tolvane
