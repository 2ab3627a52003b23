#include "platform/IOQueue.h"
#include "foundation/StandardError.h"
#include "foundation/ThreadStart.h"

#include <errno.h>
#include <exception>
#include <optional>
#include <thread>

#include <asio.hpp>
#include <fmt/core.h>

namespace tolvane {

struct IOQueue::Impl {
    asio::io_context context{1};
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> keepRunning;
    OwnThread thread;
};

IOQueue::IOQueue(std::string label) : label_(std::move(label)), impl_(std::make_shared<Impl>()) {
    impl_->keepRunning.emplace(asio::make_work_guard(impl_->context));
    // The thread holds the loop's state too, so a queue released from its
    // own thread can leave the loop to finish there. Work handed over
    // before the system makes the thread waits in the loop for it.
    impl_->thread = OwnThread([impl = impl_, label = label_] {
        setCurrentThreadName(label);
        for (;;) {
            try {
                impl->context.run();
                return;
            } catch (const std::exception& e) {
                tellStandardError(fmt::format("{}: work on queue \"{}\" failed: {}\n",
                                              program_invocation_short_name, label, e.what()));
            } catch (...) {
                tellStandardError(
                    fmt::format("{}: work on queue \"{}\" failed\n", program_invocation_short_name, label));
            }
        }
    });
}

IOQueue::~IOQueue() {
    impl_->keepRunning.reset();
    impl_->context.stop();
    impl_->thread.join();
}

void IOQueue::async(std::function<void()> work) { asio::post(impl_->context, std::move(work)); }

DispatchWorkItem IOQueue::asyncAfter(std::chrono::nanoseconds delay, std::function<void()> work) {
    std::weak_ptr<Impl> weak = impl_;
    return DispatchQueue::global().asyncAfter(delay, [weak, work = std::move(work)]() mutable {
        if (auto impl = weak.lock()) asio::post(impl->context, std::move(work));
    });
}

bool IOQueue::isCurrent() const {
    return impl_->thread.isCurrent();
}

asio::io_context& IOQueue::context() { return impl_->context; }

}  // namespace tolvane
