#pragma once
// Room set aside for the moment an allocation fails. Short of address space
// (ulimit -v) an allocation fails wherever it happens to be, often inside
// work that may not fail: a JSON value's destructor allocates as it takes a
// value apart, and ends the program when it can't, unwinding after a first
// failure or not. With the reserve, the first allocation that finds no room
// gets the reserve's room and the work goes on; one that fails after it ends
// its call as out of memory. The reserve is set aside again once the call
// is over and there is room.
//
//   keepMemoryReserve();   // first thing in main
namespace tolvane {

// Sets the reserve aside and lets the first allocation that fails have its
// room (the program's new-handler; with the reserve spent, allocations fail
// as they would without it).
void keepMemoryReserve();

// Sets the reserve aside again when it was given away and there is room;
// quick when it is there.
void refillMemoryReserve() noexcept;

}  // namespace tolvane
