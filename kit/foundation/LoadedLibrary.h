#pragma once
// A shared library that a program loads at the first call of one of its
// functions rather than when it starts (the entry-point files of the media
// and platform areas): opened once with its symbols kept out of the
// program's own scope, so that a name looked up in it is its own and never
// the program's forwarding definition of the same name. A library or a
// function that isn't there ends the program, as a library missing at its
// start would have: nothing can go on.

namespace tolvane {

// The library by its file name (shown as `shownName` when it can't be opened).
void* openLoadedLibrary(const char* fileName, const char* shownName);
// The function by that name in the library, or nothing.
void* loadedLibraryFunction(void* library, const char* name);
// The same, ending the program when the library has no such function.
void* requiredLibraryFunction(void* library, const char* name, const char* shownName);

}  // namespace tolvane
