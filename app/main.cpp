// Tolvane: the app. With a display it opens its windows; without a window
// (--headless) it serves the devices to agents over MCP and reports to the
// terminal it runs in.
#include <string>
#include <vector>

#include "headless/AppEntry.h"
#include "shell/TolvaneApp.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv, argv + argc);
    return tolvane::AppEntry::main(std::move(arguments), tolvane::TolvaneApp::run);
}
