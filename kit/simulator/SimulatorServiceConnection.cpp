#include "simulator/SimulatorServiceConnection.h"

#include <chrono>
#include <cmath>

#include "foundation/TolvaneError.h"
#include "foundation/Waiter.h"
#include "private/SimPlatform.h"
#include "simulator/SimDevice.h"

namespace tolvane {

using priv::XpcValue;

std::string SimulatorServiceConnection::queueLabel(const std::string& service) {
    std::string last;
    std::size_t start = 0;
    while (start <= service.size()) {
        const auto dot = service.find('.', start);
        const auto end = dot == std::string::npos ? service.size() : dot;
        if (end > start) last = service.substr(start, end - start);
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return "tolvane.simulator." + (last.empty() ? std::string("service") : last);
}

SimulatorServiceConnection::SimulatorServiceConnection(const SimDevice& device, std::string service)
    : service_(std::move(service)) {
    connection_ = device.connect(service_);
    queue_ = std::make_shared<DispatchQueue>(queueLabel(service_));
    connection_->setTargetQueue(queue_);
    connection_->setEventHandler([closing = closing_](priv::XpcEvent event, const XpcValue&) {
        if (event != priv::XpcEvent::connectionInvalid) return;
        if (auto handler = closing->close()) handler();
    });
    connection_->resume();
}

SimulatorServiceConnection::~SimulatorServiceConnection() {
    if (connection_) connection_->cancel();
}

bool SimulatorServiceConnection::Closing::invalid() const {
    std::lock_guard guard(mutex_);
    return invalid_;
}

std::function<void()> SimulatorServiceConnection::Closing::close() {
    std::lock_guard guard(mutex_);
    if (invalid_) return {};
    invalid_ = true;
    return std::exchange(handler_, {});
}

bool SimulatorServiceConnection::Closing::keep(std::function<void()> handler) {
    std::lock_guard guard(mutex_);
    if (invalid_) return false;
    handler_ = std::move(handler);
    return true;
}

void SimulatorServiceConnection::onClosed(std::function<void()> handler) {
    if (!closing_->keep(handler)) queue_->async(std::move(handler));
}

void SimulatorServiceConnection::throwIfClosed() const {
    if (closing_->invalid()) throw TolvaneError("The simulator's " + service_ + " connection closed");
}

void SimulatorServiceConnection::send(const XpcValue& message) const {
    throwIfClosed();
    connection_->send(message);
}

XpcValue SimulatorServiceConnection::request(const XpcValue& message, double timeout) const {
    throwIfClosed();
    Waiter<XpcValue> answer;
    connection_->sendWithReply(message, queue_, [answer, service = service_](priv::XpcEvent event, const XpcValue& reply) {
        if (event == priv::XpcEvent::message) {
            answer.resolve(reply);
            return;
        }
        std::string text = "The simulator's " + service + " didn't answer";
        if (const auto* description = reply[priv::xpcErrorDescriptionKey].asString()) text += " (" + *description + ")";
        answer.fail(std::make_exception_ptr(TolvaneError(text)));
    });
    const auto late = queue_->asyncAfter(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(timeout)),
        [answer, text = "The simulator's " + service_ + " didn't answer within " +
                        std::to_string(static_cast<long long>(std::trunc(timeout))) + " s"] {
            answer.fail(std::make_exception_ptr(TolvaneError(text)));
        });
    struct CancelLate {
        const DispatchWorkItem& item;
        ~CancelLate() { item.cancel(); }
    } cancelLate{late};
    return answer.wait();
}

}  // namespace tolvane
