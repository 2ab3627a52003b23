#pragma once
// The bytes of request bodies that all the connections of one server may
// hold at once, from the moment a request's head announces its body until
// the request is answered. A connection takes a body's announced length
// before it reads a byte of it and gives it back once it has answered, so
// many clients sending large bodies together can't hold more than this.
//
//   auto budget = std::make_shared<HTTPBodyBudget>(64 << 20);
//   if (!budget->take(length)) refuse();   // nothing of the body is read
//   ...                                    // read, answer
//   budget->giveBack(length);
#include <cstddef>
#include <mutex>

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

private:
    mutable std::mutex mutex_;
    std::size_t capacity_;
    std::size_t held_ = 0;
};

}  // namespace tolvane
