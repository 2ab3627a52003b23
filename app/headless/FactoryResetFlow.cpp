/*
 * Carries a factory reset from the question to the relaunch. Everything after the question runs in
 * a fixed order: the model stops, the data is erased, a waiting shell is started, and the process
 * exits. The shell must be started before the exit, since it polls this process and launches the
 * program once it has gone. A failed erase or relaunch is logged and doesn't stop the later steps.
 */
#include "headless/FactoryResetFlow.h"

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <future>
#include <system_error>
#include <thread>

#include "foundation/MainQueue.h"
#include "headless/FactoryReset.h"
#include "logging/Log.h"
#include "platform/InstallLayout.h"
#include "foundation/ThreadStart.h"

extern char** environ;

namespace tolvane::FactoryResetFlow {

void startRelaunchShell(const std::string& script, const std::string& program) {
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    // A signal mask and ignored signals would pass through exec into the shell, so it gets an
    // empty mask and the default action for signals.
    sigemptyset(&none);
    sigfillset(&defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
    // Our standard streams go with it, and nothing else of ours.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // argv wants writable char pointers, so the strings are copied into locals that live until the
    // spawn returns.
    std::string shell = "/bin/sh", dashC = "-c", body = script, first = program;
    char* argv[] = {shell.data(), dashC.data(), body.data(), first.data(), nullptr};
    pid_t pid = 0;
    const int error = posix_spawn(&pid, "/bin/sh", &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns its error number instead of setting errno.
    if (error != 0) throw std::system_error(error, std::generic_category(), "start /bin/sh");
}

// kill -0 sends no signal and only tests that the process exists. The quotes around $0 keep a path
// with spaces whole, and exec lets the program take the shell's place.
std::string relaunchScript(int pid) {
    return "while kill -0 " + std::to_string(pid) + " 2>/dev/null; do sleep 0.2; done; sleep 1; exec \"$0\"";
}

void confirm(ShutDown shutDown, Hooks hooks) {
    if (!hooks.relaunch) hooks.relaunch = startRelaunchShell;
    if (!hooks.exit) hooks.exit = [](int status) {
        Log::flush();
        ::_exit(status);
    };
    // The path is settled here, before anything is shut down or erased.
    if (hooks.program.empty())
        hooks.program = InstallLayout::programPath().value_or(std::filesystem::path()).string();
    MainQueue::post([shutDown, hooks] {
        // With no confirm hook there is nobody to ask, and nothing is reset.
        if (!hooks.confirm || !hooks.confirm(message, informative)) return;
        // The desktop keeps no login item of ours: nothing to unregister.
        shutDown([hooks] {
            // The plan is made after the shutdown has finished, not when the user confirms.
            const auto plan = FactoryReset::current(hooks.bundleID);
            // The erase runs off the main thread; the quit waits for it.
            OwnThread erasing([plan] {
                try {
                    plan.run();
                } catch (const std::exception& error) {
                    Log::error(std::string("Factory Reset: ") + error.what());
                }
            });
            erasing.wait();
            try {
                hooks.relaunch(relaunchScript(static_cast<int>(::getpid())), hooks.program);
            } catch (const std::exception& error) {
                Log::error(std::string("Factory Reset: couldn't relaunch: ") + error.what());
            }
            hooks.exit(0);
        });
    });
}

}  // namespace tolvane::FactoryResetFlow
