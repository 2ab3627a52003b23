#pragma once
// MCP's stdio transport: one JSON-RPC message per line (UTF-8, compact, so
// no line break inside), read from one file descriptor and written to
// another (standard input and output unless told otherwise). The
// descriptors stay the caller's: nothing here closes them.
//
// Two ways to use it:
//  - a server reads lines itself (readLine(), or serveStdio() below) and
//    writes messages with send() from any thread at any time, so that a
//    notification can go out while requests are being answered;
//  - an MCP client connects it: every line read is then parsed and handed
//    to the message handler, and the end of input to the close handler.
//
// Writes are serialised: each message goes out as one whole line, in the
// order in which the callers got to send. Creating a transport ignores
// SIGPIPE process-wide, so that a peer that went away fails a write instead
// of ending the process.
//
// A line (without its line break) is at most as long as a message may be
// (jsonrpcMessageLimit): the transport never holds much more of one.
#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "foundation/Task.h"
#include "mcp/JSONRPC.h"
#include "mcp/MCPClientTransport.h"

namespace tolvane {

class MCPProtocolServer;

// The most requests serveStdio() answers at once. Each takes a thread while
// it runs; one more is answered at once with an error, until one ends.
inline constexpr std::size_t stdioRequestLimit = 64;

class StdioTransport : public MCPClientTransport {
  public:
    // A line longer than the transport takes, thrown by readLine() as soon
    // as that many bytes came without a line break; the rest of the line is
    // dropped as it comes.
    class LineTooLong : public std::runtime_error {
      public:
        explicit LineTooLong(std::size_t limit);
    };

    explicit StdioTransport(int inputDescriptor = 0, int outputDescriptor = 1,
                            std::size_t maxLineBytes = jsonrpcMessageLimit);
    // Disconnects and waits for the reading thread of a connected transport.
    ~StdioTransport() override;
    StdioTransport(const StdioTransport&) = delete;
    StdioTransport& operator=(const StdioTransport&) = delete;

    // The next line without its line break (a CR before it is dropped too);
    // blank lines are skipped, and a last line without a line break counts.
    // Nothing once input has ended or the transport has been disconnected,
    // and at once on every later call. Blocks; one reader at a time. Throws
    // CancellationError when the calling task is cancelled, and LineTooLong
    // for a line over the limit (the next call reads on after its end).
    std::optional<std::string> readLine();

    // Writes the message as one line. Throws MCPClientError "Transport not
    // connected" after disconnect() or when the output is closed.
    using MCPClientTransport::send;
    void send(const nlohmann::json& message, const std::function<void()>& sent) override;

    // Client side: connect() starts a thread that reads lines and hands each
    // one's message to onMessage (lines that are not JSON are skipped), then
    // calls onClose once when input ends.
    void setHandlers(MessageHandler onMessage, CloseHandler onClose) override;
    void connect() override;
    // Wakes a blocked readLine() (which answers nothing) and refuses later
    // sends. Idempotent.
    void disconnect() override;

  private:
    void wake();

    const int input_;
    const int output_;
    const std::size_t maxLine_;
    const int wake_;  // an eventfd that interrupts the wait for input
    std::atomic<bool> disconnected_{false};

    std::mutex readMutex_;
    std::string buffer_;
    std::size_t start_ = 0;    // where the unread part of buffer_ begins
    std::size_t scanned_ = 0;  // up to where the unread part holds no line break
    bool ended_ = false;
    bool dropping_ = false;  // the rest of a line that was too long

    std::mutex writeMutex_;

    std::mutex handlersMutex_;
    MessageHandler onMessage_;
    CloseHandler onClose_;
    Task<> reader_;
    std::thread::id readerThread_;
};

// Serves one MCP session over the transport: reads lines until input ends
// and hands each to the protocol server (after `incoming`, when given,
// which may inspect or rewrite the line), writing back what it answers. A
// line that is not JSON is answered with the protocol server's parse error,
// one that is too long with "Invalid Request" (both with a null id).
// At most `maxRunning` requests run at once; one more is answered at once,
// on the reading thread, with an internal error that says so.
// Notifications and responses are handled in order on the reading thread;
// each request is answered as a task of its own by the thread that read it
// while another thread reads on, so that calls run side by side and a
// cancellation reaches a call that runs (also one whose request
// the protocol server has not taken up yet; nothing is written for a
// cancelled request). When input ends, the
// requests still running are cancelled (whoever closed our input will read
// no answers) and serveStdio returns once they have ended. Answers that can
// no longer be written are dropped. A cancelled calling task stops serving
// the same way and throws CancellationError.
void serveStdio(MCPProtocolServer& server, StdioTransport& transport,
                const std::function<std::string(std::string)>& incoming = {},
                std::size_t maxRunning = stdioRequestLimit);

}  // namespace tolvane
