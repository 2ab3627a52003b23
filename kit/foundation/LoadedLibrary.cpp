#include "foundation/LoadedLibrary.h"

#include <cstdio>
#include <cstdlib>

#include <dlfcn.h>

namespace tolvane {

void* openLoadedLibrary(const char* fileName, const char* shownName) {
    void* handle = ::dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "%s could not be loaded: %s\n", shownName, ::dlerror());
        std::abort();
    }
    return handle;
}

void* loadedLibraryFunction(void* library, const char* name) {
    return ::dlsym(library, name);
}

void* requiredLibraryFunction(void* library, const char* name, const char* shownName) {
    void* entry = ::dlsym(library, name);
    if (!entry) {
        std::fprintf(stderr, "%s has no %s\n", shownName, name);
        std::abort();
    }
    return entry;
}

}  // namespace tolvane
