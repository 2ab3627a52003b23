#pragma once
// Values handed from any number of threads to one taker without a lock:
// the threads that put never wait for one another or for the taker, which
// takes everything that came, in the order it came. put() says whether the
// value found nothing waiting, so that exactly one of the threads whose
// values make up a take tells the taker (posts its turn, wakes its queue).
//
//   Arrivals<Row> rows;
//   if (rows.put(row)) MainQueue::post([&] { record(rows.takeAll()); });
#include <atomic>
#include <cstddef>
#include <utility>
#include <vector>

namespace tolvane {

template <class T>
class Arrivals {
public:
    Arrivals() = default;
    ~Arrivals() { drop(head_.exchange(nullptr)); }
    Arrivals(const Arrivals&) = delete;
    Arrivals& operator=(const Arrivals&) = delete;

    // True when nothing was waiting before this value.
    bool put(T value) {
        auto* node = new Node{std::move(value), nullptr};
        // Once in the list the node is the taker's, who may take it and free
        // it at once: what it was put after is read from here, not from it.
        Node* before = head_.load(std::memory_order_relaxed);
        do {
            node->next = before;
        } while (!head_.compare_exchange_weak(before, node, std::memory_order_release, std::memory_order_relaxed));
        return before == nullptr;
    }

    // Everything put so far and not yet taken, the first put first.
    std::vector<T> takeAll() {
        Node* node = head_.exchange(nullptr, std::memory_order_acquire);
        Node* oldest = nullptr;
        std::size_t count = 0;
        while (node) {
            auto* before = node->next;
            node->next = oldest;
            oldest = node;
            node = before;
            ++count;
        }
        std::vector<T> taken;
        taken.reserve(count);
        while (oldest) {
            taken.push_back(std::move(oldest->value));
            delete std::exchange(oldest, oldest->next);
        }
        return taken;
    }

private:
    struct Node {
        T value;
        Node* next;
    };
    static void drop(Node* node) {
        while (node) delete std::exchange(node, node->next);
    }
    // The newest value; each node points to the one put before it.
    std::atomic<Node*> head_{nullptr};
};

}  // namespace tolvane
