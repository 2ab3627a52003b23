// Loaded into a program under test (LD_PRELOAD) so that a test can hold it
// to a limit on tasks, as a control group's pids.max does, where the test
// may make no control group: while the file TASK_LIMIT_FILE exists, a
// thread start that would give the program more threads than the number
// the file holds (its first thread among them) is refused with EAGAIN, as
// the system refuses it. The test lifts the limit by removing the file.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

using PthreadCreate = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

PthreadCreate systemPthreadCreate() {
    static const auto real = reinterpret_cast<PthreadCreate>(::dlsym(RTLD_NEXT, "pthread_create"));
    return real;
}

// A whole number read from `path`; -1 when there is none.
long readNumber(const char* path, const char* after) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char text[2048];
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0) return -1;
    text[got] = '\0';
    const char* at = after ? std::strstr(text, after) : text;
    if (!at) return -1;
    char* end = nullptr;
    const long value = std::strtol(at + (after ? std::strlen(after) : 0), &end, 10);
    return end == at ? -1 : value;
}

pthread_mutex_t starting = PTHREAD_MUTEX_INITIALIZER;

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*body)(void*),
                              void* argument) {
    static const char* const file = std::getenv("TASK_LIMIT_FILE");
    if (!file) return systemPthreadCreate()(thread, attributes, body, argument);
    // One start at a time, so two starts can't both see room for one.
    pthread_mutex_lock(&starting);
    const long limit = readNumber(file, nullptr);
    int result;
    if (limit >= 0 && readNumber("/proc/self/status", "Threads:") >= limit)
        result = EAGAIN;
    else
        result = systemPthreadCreate()(thread, attributes, body, argument);
    pthread_mutex_unlock(&starting);
    return result;
}
