#pragma once
// How the process's allocator keeps large blocks, for a process that now and
// then takes requests tens of MiB large (the app's MCP server).
//
// glibc gives a block of 128 KiB or more a mapping of its own and unmaps it
// when it is freed, but only until the first such block is freed: from then
// on it serves blocks up to that size (as far as 32 MiB) from its arenas, and
// lets every arena keep twice that much free on top without giving it back.
// A server that answers a few large bodies at once, each on a thread (and so
// an arena) of its own, so stays at the size of its busiest moment for good.
// Fixing the threshold keeps every block from `largeBlockSize` up in a
// mapping of its own, which goes back to the system the moment it is freed.
// What a block that large costs is a fresh mapping each time, which the
// app's steady work (frames, pictures, streams reuse their buffers) seldom
// asks for.
//
// The arenas give back what is free on their tops from 32 KiB on (when a
// block of 64 KiB or more is freed), and all of it: glibc's fixed defaults
// keep up to 128 KiB there, and 128 KiB more as a pad, in each of its
// arenas (up to eight a core, one for each thread that found the others
// busy). The top of an arena that held a large body is pages that body
// wrote: a server that answered many clients at once, each on a thread of
// its own, would keep some tens of MB of them for good.
//
//   keepLargeBlocksApart();   // first thing in main
#include <cstddef>

namespace tolvane {

// The least size of a block that gets a mapping of its own.
inline constexpr std::size_t largeBlockSize = 4 << 20;

// Sets the allocator so for the rest of the process. Without glibc, nothing.
void keepLargeBlocksApart();

// Hands the free pages of every arena back to the system, those between
// blocks still in use too, which glibc otherwise keeps for the arena's next
// blocks: the millions of small blocks a large message is read into leave
// their arenas free but as large as they grew. It walks every arena, which
// takes a few milliseconds: for after large work, not after every request.
// Without glibc, nothing.
void giveBackFreeMemory();
// The same a moment from now, on a worker, once however often it is asked
// for meanwhile: for what frees memory many times in a burst (connections
// that each read a large head), so that the burst pays for one walk a
// second at most and the last of it is given back too.
void giveBackFreeMemorySoon();

}  // namespace tolvane
