#pragma once
// Sleep and wake from the login manager: it announces PrepareForSleep(true)
// on the bus before the machine sleeps and PrepareForSleep(false) after it
// wakes. Only the login manager itself is heard: the bus tells which
// connection owns its name, and signals from any other are not delivered.
#include <memory>
#include <string>

#include "platform/SleepWakeMonitor.h"

namespace tolvane {

class LogindSleepWakeMonitor final : public SleepWakeMonitor {
public:
    // `busAddress` empty: the system bus.
    explicit LogindSleepWakeMonitor(std::string busAddress = {});
    ~LogindSleepWakeMonitor() override;  // stops listening; no handler runs after it returns
    void start(Handler handler, LossHandler lost) override;

private:
    struct Listener;
    std::string busAddress_;
    std::unique_ptr<Listener> listener_;
};

}  // namespace tolvane
