// Tolvane: the app. Without a window (--headless) it serves the devices to
// agents over MCP and reports to the terminal it runs in.
#include <string>
#include <vector>

#include "AppEntry.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv, argv + argc);
    return tolvane::AppEntry::main(std::move(arguments));
}
