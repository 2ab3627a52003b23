#pragma once
// Small locks for short, synchronous critical sections. Not reentrant: a
// thread that holds a lock must not take it again.
#include <mutex>
#include <type_traits>
#include <utility>

#ifndef NDEBUG
#include <pthread.h>
#endif

namespace tolvane {

namespace detail {
// Says what went wrong with a lock on standard error and ends the process.
[[noreturn]] void lockMisused(const char* what, int error);
}  // namespace detail

class Lock {
public:
    virtual ~Lock() = default;
    virtual void lock() = 0;
    virtual void unlock() = 0;

    // Runs body under the lock; the lock is released on both paths and a
    // failure reaches the caller unchanged.
    template <class F>
    decltype(auto) around(F&& body) {
        lock();
        struct Release {
            Lock* l;
            ~Release() { l->unlock(); }
        } release{this};
        return std::forward<F>(body)();
    }
};

// Misuse ends the process in builds with assertions: taking the lock again
// on the thread that holds it, or releasing it on a thread that does not
// hold it, instead of hanging or going on unguarded.
class UnfairLock final : public Lock {
public:
    UnfairLock() = default;
    UnfairLock(const UnfairLock&) = delete;
    UnfairLock& operator=(const UnfairLock&) = delete;
#ifdef NDEBUG
    void lock() override { mutex_.lock(); }
    void unlock() override { mutex_.unlock(); }

private:
    std::mutex mutex_;
#else
    ~UnfairLock() override { pthread_mutex_destroy(&mutex_); }
    void lock() override {
        if (const int error = pthread_mutex_lock(&mutex_); error != 0)
            detail::lockMisused("UnfairLock taken again by the thread that holds it", error);
    }
    void unlock() override {
        if (const int error = pthread_mutex_unlock(&mutex_); error != 0)
            detail::lockMisused("UnfairLock released by a thread that does not hold it", error);
    }

private:
    pthread_mutex_t mutex_ = PTHREAD_ERRORCHECK_MUTEX_INITIALIZER_NP;
#endif
};

// A value together with the lock that guards it. Shared by reference (hold it
// in a shared_ptr or as a member); never copied.
template <class Value>
class Protected {
public:
    Protected() : value_() {}
    explicit Protected(Value initial) : value_(std::move(initial)) {}
    Protected(const Protected&) = delete;
    Protected& operator=(const Protected&) = delete;

    template <class F>
    decltype(auto) read(F&& body) const {
        return lock_.around([&]() -> decltype(auto) { return std::forward<F>(body)(std::as_const(value_)); });
    }
    template <class F>
    decltype(auto) write(F&& body) {
        return lock_.around([&]() -> decltype(auto) { return std::forward<F>(body)(value_); });
    }

    // wrappedValue: a copy out, or a whole replacement, each under the lock.
    Value get() const {
        return lock_.around([&] { return value_; });
    }
    void set(Value v) {
        lock_.around([&] { value_ = std::move(v); });
    }

    // One member, read or written in place under the lock.
    template <class M, class C>
    M get(M C::*member) const {
        static_assert(std::is_same_v<C, Value>);
        return lock_.around([&] { return value_.*member; });
    }
    template <class M, class C, class V>
    void set(M C::*member, V&& v) {
        static_assert(std::is_same_v<C, Value>);
        lock_.around([&] { value_.*member = std::forward<V>(v); });
    }

    template <class E>
    void append(E&& element) {
        write([&](Value& v) { v.push_back(std::forward<E>(element)); });
    }
    template <class Seq>
    void appendContentsOf(const Seq& seq) {
        write([&](Value& v) { v.insert(v.end(), std::begin(seq), std::end(seq)); });
    }

private:
    mutable UnfairLock lock_;
    Value value_;
};

}  // namespace tolvane
