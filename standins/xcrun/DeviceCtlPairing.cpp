// devicectl's pairing of an Apple TV that waits to be paired ("manage
// pair"): it asks on its terminal for the code the TV shows, reads one line
// and pairs the TV when the line is that code. The TV is a device of the Mac
// state folder whose "pairingState" is not "paired"; the code it shows is
// its "pairingCode". A right code makes the TV paired in the folder, so the
// device list shows it paired from then on.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "Commands.h"
#include "DeviceCtlAnswers.h"
#include "SimulatorHome.h"
#include "ToolExit.h"
#include "macstate/MacState.h"

namespace tolvane::standin {

namespace {

std::string optionValue(const Words& words, const std::string& name) {
    for (std::size_t i = 0; i + 1 < words.size(); ++i)
        if (words[i] == name) return words[i + 1];
    return {};
}

// One line from standard input within `seconds`; nothing on a time-out or
// at the end of input.
std::optional<std::string> readLine(double seconds, bool& timedOut) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            return std::nullopt;
        }
        pollfd wait{STDIN_FILENO, POLLIN, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (ready == 0) continue;
        char c = 0;
        const ssize_t got = ::read(STDIN_FILENO, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return std::nullopt;
        if (c == '\n' || c == '\r') return line;
        line += c;
    }
}

std::string withoutBlanks(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != ' ' && c != '\t') out += c;
    return out;
}

void pair(SimulatorHome& home, const Words& words) {
    // A pairing waits for its user: other xcrun commands go on meanwhile.
    home.unlock();
    const std::string id = optionValue(words, "--device");
    if (id.empty()) throw devicectlFailure(words, 1, "The --device option is required.");
    const std::string timeoutText = optionValue(words, "--timeout");
    const double timeout = timeoutText.empty() ? 180 : std::atof(timeoutText.c_str());
    auto device = mac::findDevice(id);
    if (!device) throw devicectlFailure(words, 1000, "The specified device was not found.");
    const auto& f = device->fields;
    const std::string name = f.value("name", std::string("Apple TV"));
    const std::string identifier = f.value("identifier", device->udid());
    if (f.value("pairingState", std::string("paired")) == "paired")
        throw devicectlFailure(words, 1, fmt::format("{} is already paired with this Mac.", name));
    if (!device->online()) throw devicectlFailure(words, 4, "The device is not connected or is unavailable.");

    std::cout << fmt::format("Enter the pairing PIN shown on {}: ", name) << std::flush;
    bool timedOut = false;
    const auto line = readLine(timeout, timedOut);
    if (timedOut) throw devicectlFailure(words, 2, "The pairing request timed out.");
    if (!line) throw devicectlFailure(words, 1, "No pairing PIN was entered.");
    std::cout << "\n";
    if (withoutBlanks(*line) != f.value("pairingCode", std::string("0000")))
        throw devicectlFailure(words, 3, "The PIN didn't match the one shown on the device.");

    // Read again: the device may have written itself meanwhile.
    auto now = mac::findDevice(id);
    auto fields = now ? now->fields : f;
    fields["pairingState"] = "paired";
    mac::saveDevice(fields);
    std::cout << fmt::format("Paired with device {} ({}).\n", name, identifier) << std::flush;
}

}  // namespace

bool runDevicectlPairing(SimulatorHome& home, const Words& words) {
    if (commandPath(words, 2) != std::vector<std::string>{"manage", "pair"}) return false;
    pair(home, words);
    return true;
}

}  // namespace tolvane::standin
