// Loaded into a program under test (LD_PRELOAD) so that a test can let
// minutes of wall-clock time pass at once: the calendar clock reads ahead
// of the system's by as many seconds as the file WALL_CLOCK_SHIFT_FILE is
// long. A test moves the clock by setting the file's length (a truncate is
// one atomic step, so a reader never sees half a change), and only ever
// forward. The monotonic clocks, sleeps and timers are left alone: nothing
// in the program waits any less, it only finds that more time has passed.
#include <dlfcn.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdlib>

namespace {

using ClockGetTime = int (*)(clockid_t, timespec*);

ClockGetTime systemClockGetTime() {
    static const auto real = reinterpret_cast<ClockGetTime>(::dlsym(RTLD_NEXT, "clock_gettime"));
    return real;
}

long shiftSeconds() {
    static const char* const file = std::getenv("WALL_CLOCK_SHIFT_FILE");
    struct stat status {};
    if (!file || ::stat(file, &status) != 0) return 0;
    return static_cast<long>(status.st_size);
}

}  // namespace

extern "C" int clock_gettime(clockid_t clock, timespec* time) {
    const int result = systemClockGetTime()(clock, time);
    if (result == 0 && (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE))
        time->tv_sec += shiftSeconds();
    return result;
}
