#pragma once
// A blocking DTX connection of the virtual iPhone's services: whole
// messages read (fragments joined, at most `limit` bytes) and written over
// a connected socket, which it owns and closes. Sending is safe from
// several threads; receiving belongs to one.
#include <cstddef>
#include <mutex>
#include <stdexcept>

#include "protocols/dtx/DtxMessage.h"

namespace tolvane::appledevice {

class DtxConnectionEnded : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class DtxSocket {
  public:
    DtxSocket(int fd, std::size_t limit);
    ~DtxSocket();
    DtxSocket(const DtxSocket&) = delete;
    DtxSocket& operator=(const DtxSocket&) = delete;

    // The next message; throws DtxConnectionEnded (or the decoder's error).
    quellink::dtx::Message receive();
    void send(const quellink::dtx::ByteString& bytes);
    // Ends the connection from the device's side: the host sees it closed,
    // and a receive under way returns DtxConnectionEnded. Safe from any thread.
    void shutdown();

  private:
    void readExact(std::uint8_t* into, std::size_t count);

    int fd_;
    std::size_t limit_;
    std::mutex sending_;
};

}  // namespace tolvane::appledevice
