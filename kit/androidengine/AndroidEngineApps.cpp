// Launching, ending, opening and removing apps.
#include "androidengine/AndroidEngine.h"

#include "android/AndroidLauncher.h"

namespace tolvane {

void AndroidEngine::launchApp(const std::string&) {
    notBuiltYet("Launching apps");
}

void AndroidEngine::launchApp(const std::string&, const std::vector<std::string>&,
                              const std::map<std::string, std::string>&) {
    notBuiltYet("Launching apps");
}

void AndroidEngine::launchApp(const std::string&, const std::vector<std::string>&,
                              const std::map<std::string, std::string>&, bool) {
    notBuiltYet("Launching apps");
}

void AndroidEngine::terminateApp(const std::string&) {
    notBuiltYet("Ending apps");
}

bool AndroidEngine::openURL(const std::string&) {
    notBuiltYet("Opening links");
}

void AndroidEngine::uninstallApp(const std::string&) {
    notBuiltYet("Removing apps");
}

void AndroidEngine::appsChanged() {}

bool AndroidEngine::openSystemSettings(const std::string&, const std::optional<std::string>&) {
    notBuiltYet("Opening settings screens");
}

void AndroidEngine::requirePackageName(const std::string& name) {
    AndroidLauncher::requirePackageName(name);
}

bool AndroidEngine::watchingScreen(bool, const std::function<void()>&) {
    notBuiltYet("Watching the screen");
}

}  // namespace tolvane
