#pragma once
// The update framework played for tests: it keeps its settings, counts what
// it is asked to do, and makes its calls to the app when the test says
// (through `delegates`).
#include <optional>

#include "foundation/Signal.h"
#include "updates/UpdateFramework.h"

namespace tolvane::testing {

class PlayedUpdateFramework : public UpdateFramework {
  public:
    Delegates delegates;
    int starts = 0;
    int backgroundChecks = 0;
    int userChecks = 0;
    bool checks = true;
    bool downloads = true;
    bool session = false;
    std::optional<Date> last;

    void setDelegates(Delegates d) override { delegates = std::move(d); }
    void start() override { ++starts; }
    void checkInBackground() override { ++backgroundChecks; }
    void checkStartedByUser() override { ++userChecks; }
    bool automaticallyChecks() const override { return checks; }
    void setAutomaticallyChecks(bool on) override { checks = on; }
    bool automaticallyDownloads() const override { return downloads; }
    void setAutomaticallyDownloads(bool on) override { downloads = on; }
    bool sessionInProgress() const override { return session; }
    std::optional<Date> lastCheck() const override { return last; }
    bool canCheck() const override { return can_; }
    Connection observeCanCheck(std::function<void(bool)> observer) override {
        observer(can_);
        return canChanged_.connect(std::move(observer));
    }
    void setCanCheck(bool on) {
        can_ = on;
        canChanged_.emit(on);
    }

  private:
    bool can_ = false;
    Signal<bool> canChanged_;
};

}  // namespace tolvane::testing
