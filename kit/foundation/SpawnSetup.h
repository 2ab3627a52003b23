#pragma once
// The parts every posix_spawn of ours is built from: close-on-exec pipes,
// the spawn's file actions and attributes, and the settings every child
// gets (only the three standard streams, no blocked signals, a default
// SIGPIPE).
#include <spawn.h>

namespace tolvane::spawn {

// Closes `fd` when it is open and marks it closed.
void closeQuietly(int& fd) noexcept;

// A pipe whose two ends are close-on-exec; throws std::system_error.
struct Pipe {
    int read = -1;
    int write = -1;
    Pipe();
    ~Pipe();
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
};

class SpawnSetup {
public:
    SpawnSetup();
    ~SpawnSetup();
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // Only the standard streams reach the child, which starts with no
    // blocked signals and a default SIGPIPE whatever the calling thread
    // and this process chose for themselves. Call after the dups.
    void childDefaults();

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

}  // namespace tolvane::spawn
