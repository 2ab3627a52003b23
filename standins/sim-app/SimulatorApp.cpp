// A simulator app as the stand-in simctl launches it: a process whose
// program lies inside the installed app folder, with the arguments and the
// environment the launch gave it, that runs until it is terminated.
#include <unistd.h>

int main() {
    for (;;) pause();
}
