#pragma once
// What the interface hands a session's thread: the command queue (1024
// places, any number of senders, one receiver), the one-shot stop signal,
// and the done channel on which the thread says its loop has ended.
//
// Senders never wait and may be on any thread. The receiving ends are waited
// on by coroutines on the session's runtime; every wait honours
// per-operation cancellation, so a select or a time limit can drop it.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "protocols/quellink/Async.h"

namespace tolvane::bridge {

struct Contact {
    std::uint8_t identity = 0;
    std::uint8_t touching = 0;
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    bool operator==(const Contact&) const = default;
};

namespace command {
struct Touch {
    std::vector<Contact> contacts;  // 1 to 5
    bool operator==(const Touch&) const = default;
};
struct Button {
    std::uint32_t usagePage = 0;
    std::uint32_t usage = 0;
    bool down = false;
    bool operator==(const Button&) const = default;
};
struct Key {
    std::uint32_t usage = 0;
    bool down = false;
    bool operator==(const Key&) const = default;
};
// A vendor-defined HID report (pose readings become these).
struct Vendor {
    std::uint32_t usagePage = 0;
    std::uint32_t usage = 0;
    std::vector<std::uint8_t> bytes;
    bool operator==(const Vendor&) const = default;
};
// One scroll step (the crown turns become these); a fraction of a step
// stays one.
struct Scroll {
    double x = 0;
    double y = 0;
    double z = 0;
    std::uint32_t phase = 0;
    bool operator==(const Scroll&) const = default;
};
struct Request {
    std::uint64_t id = 0;
    std::string json;
    bool operator==(const Request&) const = default;
};
struct KeyFrame {
    bool operator==(const KeyFrame&) const = default;
};
struct ProfileChange {
    bool operator==(const ProfileChange&) const = default;
};
}  // namespace command

// The index of each alternative is its tag: touch 0, button 1, key 2,
// vendor report 3, scroll 4, request 5, key frame 6, profile change 7.
using Command = std::variant<command::Touch, command::Button, command::Key, command::Vendor, command::Scroll,
                             command::Request, command::KeyFrame, command::ProfileChange>;

constexpr std::size_t commandQueueCapacity = 1024;

struct CommandQueueState;

enum class SendResult {
    Queued,
    FullOrClosed,  // full, or the receiver is gone
};

// The sending end; dropping it closes the queue (what is queued can still be
// received).
class CommandSender {
public:
    explicit CommandSender(std::shared_ptr<CommandQueueState> state);
    CommandSender(CommandSender&&) noexcept;
    CommandSender& operator=(CommandSender&&) noexcept;
    ~CommandSender();

    SendResult trySend(Command command);

private:
    std::shared_ptr<CommandQueueState> state_;
};

// The one receiving end; dropping it makes every later send fail.
class CommandReceiver {
public:
    explicit CommandReceiver(std::shared_ptr<CommandQueueState> state);
    CommandReceiver(CommandReceiver&&) noexcept;
    CommandReceiver& operator=(CommandReceiver&&) noexcept;
    ~CommandReceiver();

    // The next command without waiting, or nothing when the queue is empty
    // (or closed: see isClosed).
    std::optional<Command> tryReceive();
    // True once the sender is gone and nothing is left.
    bool isClosed() const;
    // The next command, or nothing once the queue is closed and empty.
    quellink::Awaitable<std::optional<Command>> receive();
    // Waits until a command is waiting or the queue is closed, taking none.
    quellink::Awaitable<void> ready();
    // Ends the queue from this side: what waits is dropped and every later
    // send fails. Also forgets the waits of the runtime, which may then be
    // destroyed.
    void close();

private:
    std::shared_ptr<CommandQueueState> state_;
};

std::pair<CommandSender, CommandReceiver> commandQueue(std::size_t capacity = commandQueueCapacity);

struct StopState;

// Firing it, or dropping it unfired, stops the session.
class StopSender {
public:
    explicit StopSender(std::shared_ptr<StopState> state);
    StopSender(StopSender&&) noexcept;
    StopSender& operator=(StopSender&&) noexcept;
    ~StopSender();
    void fire();

private:
    std::shared_ptr<StopState> state_;
};

class StopReceiver {
public:
    explicit StopReceiver(std::shared_ptr<StopState> state);
    // Fired, or its sender is gone.
    bool fired() const;
    // Returns once fired (at once when it already was).
    quellink::Awaitable<void> wait();
    // Before the runtime its waits ran on is destroyed: nobody posts to it
    // any more.
    void forgetWaiters();

private:
    std::shared_ptr<StopState> state_;
};

std::pair<StopSender, StopReceiver> stopSignal();

struct DoneState;

// Sent once by the session thread; dropping it unsent also releases the
// waiter.
class DoneSender {
public:
    explicit DoneSender(std::shared_ptr<DoneState> state);
    DoneSender(DoneSender&&) noexcept;
    DoneSender& operator=(DoneSender&&) noexcept;
    ~DoneSender();
    void send();

private:
    std::shared_ptr<DoneState> state_;
};

class DoneReceiver {
public:
    explicit DoneReceiver(std::shared_ptr<DoneState> state);
    // Blocks the calling thread until done was sent or its sender vanished,
    // or `limit` passed; true unless the limit passed.
    bool waitFor(std::chrono::steady_clock::duration limit);

private:
    std::shared_ptr<DoneState> state_;
};

std::pair<DoneSender, DoneReceiver> doneChannel();

}  // namespace tolvane::bridge
