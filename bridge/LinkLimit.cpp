#include "LinkLimit.h"

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <asio/steady_timer.hpp>

#include <pthread.h>

#include "protocols/quellink/QuellinkError.h"
#include "foundation/ThreadStart.h"

namespace tolvane::bridge::linkLimit {

std::string Rate::debugText() const {
    double value = load();
    // Whole numbers keep their ".0", as the library's other diagnostic forms print them.
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e15)
        return fmt::format("{:.1f} B/s", value);
    return fmt::format("{} B/s", value);
}

double readRateFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return 0;
    std::ostringstream text;
    text << file.rdbuf();
    std::string value = text.str();
    auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    std::size_t begin = 0, end = value.size();
    while (begin < end && isBlank(value[begin])) ++begin;
    while (end > begin && isBlank(value[end - 1])) --end;
    value = value.substr(begin, end - begin);
    if (value.empty()) return 0;
    // A plain decimal number, read without the locale.
    std::istringstream parser(value);
    parser.imbue(std::locale::classic());
    double megabits = 0;
    parser >> megabits;
    if (parser.fail() || !parser.eof()) return 0;
    double bytes = megabits * 1'000'000.0 * 0.125;
    return bytes > 0 && std::isfinite(bytes) ? bytes : 0;
}

std::shared_ptr<Rate> sampledRate(const std::string& path) {
    auto rate = std::make_shared<Rate>(readRateFile(path));
    // Without a sampler the rate keeps what was read at creation.
    startDetachedThread([held = std::weak_ptr<Rate>(rate), path] {
        pthread_setname_np(pthread_self(), "tolvane-link-li");
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            const auto rate = held.lock();
            if (!rate) return;
            rate->store(readRateFile(path));
        }
    });
    return rate;
}

std::shared_ptr<Rate> sharedRate(const std::string& path) {
    static std::once_flag once;
    static std::shared_ptr<Rate> rate;
    std::call_once(once, [&] { rate = sampledRate(path); });
    return rate;
}

Paced::Paced(quellink::OwnedStream inner, std::shared_ptr<Rate> rate)
    : inner_(std::move(inner)), rate_(std::move(rate)), last_(Clock::now()) {}

double Paced::capacityFor(double rate) { return std::max(0.005 * rate, 1500.0); }

Paced::Clock::duration Paced::waitFor(double tokens, double rate) {
    std::chrono::duration<double> wait((1.0 - tokens) / rate);
    if (wait <= std::chrono::milliseconds(1)) return std::chrono::milliseconds(1);
    return std::chrono::duration_cast<Clock::duration>(wait);
}

quellink::Awaitable<std::size_t> Paced::read(std::span<std::uint8_t> buffer) {
    for (;;) {
        if (pendingUntil_) {
            // A wait begun by an earlier read that was abandoned is honoured first.
            asio::steady_timer timer(co_await asio::this_coro::executor, *pendingUntil_);
            co_await timer.async_wait(asio::use_awaitable);
            pendingUntil_.reset();
        }
        double rate = rate_->load();
        if (rate <= 0) co_return co_await inner_->read(buffer);
        double capacity = capacityFor(rate);
        auto now = Clock::now();
        tokens_ = std::min(tokens_ + rate * std::chrono::duration<double>(now - last_).count(), capacity);
        last_ = now;
        if (tokens_ >= 1) {
            auto allow = std::min<std::size_t>(static_cast<std::size_t>(std::floor(tokens_)), buffer.size());
            std::size_t n = co_await inner_->read(buffer.first(allow));
            tokens_ -= static_cast<double>(n);
            co_return n;
        }
        auto until = now + waitFor(tokens_, rate);
        if (until <= Clock::now()) continue;
        pendingUntil_ = until;
    }
}

quellink::Awaitable<std::size_t> Paced::write(quellink::Bytes bytes) { co_return co_await inner_->write(bytes); }
quellink::Awaitable<void> Paced::flush() { co_await inner_->flush(); }
quellink::Awaitable<void> Paced::shutdown() { co_await inner_->shutdown(); }

std::string Paced::debugText() const {
    return fmt::format("Paced {{ rate: {}, inner: {} }}", rate_->debugText(), inner_->debugText());
}

PacedProvider::PacedProvider(quellink::UsbmuxdProvider inner, std::shared_ptr<Rate> rate)
    : inner_(std::move(inner)), rate_(std::move(rate)) {}

std::string PacedProvider::debugText() const {
    return fmt::format("PacedProvider {{ inner: {}, rate: {} }}", inner_.debugText(), rate_->debugText());
}

quellink::Awaitable<quellink::Quellink> PacedProvider::connect(std::uint16_t port) {
    auto connection = co_await inner_.connect(port);
    auto socket = std::move(connection).getSocket();
    if (!socket) throw quellink::QuellinkError(quellink::QuellinkError::Kind::NoEstablishedConnection);
    co_return quellink::Quellink(std::make_unique<Paced>(std::move(socket), rate_), inner_.label());
}

quellink::Awaitable<quellink::PairingFile> PacedProvider::getPairingFile() { co_return co_await inner_.getPairingFile(); }

}  // namespace tolvane::bridge::linkLimit
