#pragma once
// The program's main loop. In the app it hands work to the UI toolkit's
// loop (installPoster); in headless runs, tools and tests it is a plain loop
// that runs posted work on the thread that calls run() or drain().
#include <chrono>
#include <functional>

namespace tolvane {

class MainQueue {
public:
    static void post(std::function<void()> work);
    // Runs work on the main loop and waits for it; runs at once when already
    // on the main thread. Rethrows its failure.
    static void sync(const std::function<void()>& work);
    static bool isMainThread();

    // The plain loop: the caller becomes the main thread and runs posted
    // work until stop() is called.
    static void run();
    static void stop();
    // Runs everything posted so far (and what that posts) on the caller,
    // which becomes the main thread; returns the number of items run.
    static int drain();
    // Runs posted work until pred() is true or the time runs out (real time);
    // with another loop installed, through its runPosted when on its thread.
    static bool runUntil(const std::function<bool()>& pred,
                         std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // Hands posted work to another loop (Qt's in the app) instead;
    // runPosted, when given, runs what was posted to it so far, on its thread.
    static void installPoster(std::function<void(std::function<void()>)> poster, std::function<bool()> isMainThread,
                              std::function<void()> runPosted = {});
    static void resetForTesting();
};

}  // namespace tolvane
