#include "ending/EndingSignals.h"

#include <pthread.h>

namespace tolvane::standin {

sigset_t holdEndingSignals() {
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGINT);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    return ending;
}

}  // namespace tolvane::standin
