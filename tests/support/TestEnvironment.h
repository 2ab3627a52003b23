#pragma once
// The environment every program the suite runs keeps to: its own HOME,
// settings, data, caches and runtime folder, none of this computer's fonts
// or device services, and a lifeline that ends whatever it starts with it
// (tests/support/lifeline says how). Test programs enter it before their
// first test; in-test-environment enters it for the programs that aren't
// test programs (the benchmarks' brief runs, the fuzz corpus replays, the
// scripts' tests).
namespace tolvane::testing {

// Marks this process's environment with a lifeline of its own (which its
// children inherit), sets the variables tests/support/lifeline/test-environment
// names, in a folder of this process's own, and starts the lifeline warden,
// which kills whatever carries the mark and removes that folder once this
// process has gone. Throws std::runtime_error when it can't.
void enterTestEnvironment();

// Ends, before this process does, whatever it started that still runs: the
// processes that carry its mark and those below it in the process tree
// (the warden would end the first only once this process has gone, and
// not the second, and either may hold this process's output open, which
// the test runner waits on). Nothing without enterTestEnvironment.
void endWhatThisProcessStarted();

}  // namespace tolvane::testing
