#pragma once
// Tells when the machine is about to sleep and when it has woken up.
#include <functional>
#include <memory>
#include <string>

namespace tolvane {

class SleepWakeMonitor {
public:
    enum class Event { willSleep, didWake };
    using Handler = std::function<void(Event)>;
    // Told once, with the reason as a sentence, when the events stop coming
    // for good (the bus went away); the owner decides where that is said.
    using LossHandler = std::function<void(const std::string&)>;

    virtual ~SleepWakeMonitor() = default;
    // Hands every event to `handler`, on a thread of the monitor's own, until
    // the monitor goes or the events are lost, which `lost` is told on that
    // thread. Throws TolvaneError when the events can't be watched.
    virtual void start(Handler handler, LossHandler lost) = 0;

    // The login manager's announcements on the system bus.
    static std::unique_ptr<SleepWakeMonitor> system();
};

}  // namespace tolvane
