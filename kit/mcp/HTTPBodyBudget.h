#pragma once
// The bytes of request bodies that all the connections of one server may
// hold at once. A connection takes a body's bytes as they arrive, before it
// keeps them, and gives them back once it has answered: many clients
// sending large bodies together can't hold more than this, and a head that
// only announces a large body holds nothing. A body whose bytes stop coming
// for `stallSeconds` after its head is dropped with its connection, so a
// client that hangs mid-upload doesn't keep its bytes for good.
//
//   auto budget = std::make_shared<HTTPBodyBudget>(64 << 20);
//   if (!budget->take(chunk.size())) refuse();   // the rest is not kept
//   ...                                          // read, answer
//   budget->giveBack(held);
#include <cstddef>
#include <mutex>
#include <optional>

namespace tolvane {

class HTTPBodyBudget {
public:
    explicit HTTPBodyBudget(std::size_t bytes) : capacity_(bytes) {}
    HTTPBodyBudget(const HTTPBodyBudget&) = delete;
    HTTPBodyBudget& operator=(const HTTPBodyBudget&) = delete;

    // Takes `bytes` when they fit in what is left; false, taking nothing,
    // when they don't.
    bool take(std::size_t bytes);
    void giveBack(std::size_t bytes);
    // What bodies may hold from now on; what is held already stays held.
    void setCapacity(std::size_t bytes);
    std::size_t held() const;
    std::size_t capacity() const;
    // Seconds a body's bytes may stop coming once its head is read; none:
    // as long as the connection's other limits allow.
    void setStallSeconds(std::optional<double> seconds);
    std::optional<double> stallSeconds() const;

private:
    mutable std::mutex mutex_;
    std::size_t capacity_;
    std::size_t held_ = 0;
    std::optional<double> stallSeconds_;
};

}  // namespace tolvane
