#pragma once
// Turns of a watch's Digital Crown from the mirror, one at a time: what is
// asked for while a turn is on its way is added up and sent as one turn
// when it is done. A failed turn is logged ("crown: " and the reason) and
// the next goes on. No widget here: ScrollInput sends the turns to the
// engine off the main thread.
//
//   CrownTurns crown([engine](double amount, auto done) { ... done(error); });
//   crown.queue(-12);
#include <exception>
#include <functional>
#include <memory>

namespace tolvane {

class CrownTurns {
  public:
    // Sends one turn; `done` runs on the main thread when it is over, with
    // the error when it failed.
    using Send = std::function<void(double amount, std::function<void(std::exception_ptr)> done)>;

    // Without `send` (an engine with no crown) nothing is ever sent.
    explicit CrownTurns(Send send);
    ~CrownTurns();
    CrownTurns(const CrownTurns&) = delete;
    CrownTurns& operator=(const CrownTurns&) = delete;

    void queue(double amount);

    double pending() const { return pending_; }
    bool turning() const { return turning_; }

  private:
    void sendNext();

    Send send_;
    double pending_ = 0;
    bool turning_ = false;
    // A turn that ends after its owner went does nothing more.
    std::shared_ptr<CrownTurns*> self_;
};

}  // namespace tolvane
