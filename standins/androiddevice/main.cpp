// tolvane-androiddevice: a virtual Android phone that adb servers connect
// to over TCP.
//
//   tolvane-androiddevice --listen 127.0.0.1:<port> --home <folder>
//                         [--model "Pixel 9"] [--serial <serial>]
//                         [--unauthorized | --offline] [--old-uiautomator]
//
// Prints "ready 127.0.0.1:<port>" once it accepts connections and ends on
// SIGTERM or SIGINT.
#include <signal.h>

#include <cstdio>
#include <exception>
#include <string>

#include "PhoneDevice.h"
#include "ending/EndingSignals.h"
#include "foundation/ThreadStart.h"

using namespace tolvane::androiddevice;

namespace {

void printUsage(std::FILE* to) {
    std::fprintf(to, "usage: tolvane-androiddevice --listen HOST:PORT --home FOLDER [--model NAME] [--serial SERIAL] "
                     "[--unauthorized | --offline] [--old-uiautomator]\n");
}

}  // namespace

int main(int argc, char** argv) {
    PhoneOptions options;
    std::string listen;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "tolvane-androiddevice: %s needs a value\n", a.c_str());
                std::exit(64);
            }
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            printUsage(stdout);
            return 0;
        }
        if (a == "--listen") listen = value();
        else if (a == "--home") options.home = value();
        else if (a == "--model") options.model = value();
        else if (a == "--serial") options.serial = value();
        else if (a == "--unauthorized") options.demandAuth = true;
        else if (a == "--offline") options.silent = true;
        else if (a == "--old-uiautomator") options.oldUiAutomator = true;
        else {
            std::fprintf(stderr, "tolvane-androiddevice: unknown option %s\n", a.c_str());
            printUsage(stderr);
            return 64;
        }
    }
    if (listen.empty() || options.home.empty()) {
        printUsage(stderr);
        return 64;
    }
    const sigset_t stopping = tolvane::standin::holdEndingSignals();
    try {
        PhoneDevice phone(options);
        const auto bound = phone.listen(listen);
        // The phone is on the network where the computer reaches it: that
        // is its Wi-Fi address (an emulator's phone keeps its own network's).
        if (const auto host = bound.substr(0, bound.rfind(':')); host != "0.0.0.0") phone.state().setNetworkAddress(host);
        tolvane::OwnThread server([&] { phone.serve(); });
        std::printf("ready %s\n", bound.c_str());
        std::fflush(stdout);
        int received = 0;
        sigwait(&stopping, &received);
        phone.stop();
        server.join();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tolvane-androiddevice: %s\n", e.what());
        return 1;
    }
    return 0;
}
