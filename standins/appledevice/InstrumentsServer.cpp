#include "appledevice/InstrumentsServer.h"

#include <unistd.h>

namespace tolvane::appledevice {

std::string InstrumentsServer::serve(int fd) {
    ::close(fd);
    return "not served yet";
}

}  // namespace tolvane::appledevice
