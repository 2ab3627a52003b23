#pragma once
// Where the Android emulators and phones come from.
#include <functional>
#include <string>

#include "android/AndroidList.h"

namespace tolvane {

class AndroidSource {
public:
    virtual ~AndroidSource() = default;
    // Starts watching; `onChange` may run on any thread whenever the Android
    // devices may have changed.
    virtual void watch(std::function<void()> onChange) = 0;
    // After this returns the handler is not called again.
    virtual void stopWatching() = 0;
    // The current listing. Blocks; throws when the listing fails.
    virtual AndroidList list() = 0;
    // Connects adb again to a phone it reaches over the network at `serial`
    // (host:port) and lists offline: the old transport ends first, since
    // adb keeps a stale one offline whatever comes back at its address.
    // Blocks; a source without such links does nothing.
    virtual void relink(const std::string& serial) { (void)serial; }
    // Forgets what it read of the phone at `serial` (its name, system and
    // display), so that the next listing reads them afresh: a phone renamed
    // since shows its new name once the user reconnects it. A source that
    // reads no details does nothing.
    virtual void readAgain(const std::string& serial) { (void)serial; }
};

}  // namespace tolvane
