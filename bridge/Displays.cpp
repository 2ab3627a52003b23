#include "Displays.h"

#include <cmath>
#include <deque>
#include <limits>

#include <asio/experimental/channel.hpp>
#include <asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "ConnectionAttempt.h"
#include "CoreDeviceConnect.h"
#include "PlistJson.h"
#include "StepFailure.h"
#include "TaskHandle.h"
#include "foundation/Json.h"
#include "foundation/JsonMembers.h"
#include "protocols/displaystream/DisplayChoice.h"
#include "protocols/xpc/CoreDeviceServiceClient.h"

namespace tolvane::bridge::displays {

namespace {

constexpr std::string_view deviceInfoService = "com.apple.coredevice.deviceinfo";
constexpr auto readLimit = std::chrono::seconds(3);

const auto member = jsonmember::find;
const auto textAt = jsonmember::text;

// Whether the member is there and true.
bool flagAt(const nlohmann::json& object, std::string_view key) {
    return jsonmember::flag(object, key) == true;
}

// A "displayId" that fits a signed 64-bit integer and is above 0.
std::optional<std::int64_t> displayIdOf(const nlohmann::json& display) {
    const nlohmann::json* value = member(display, "displayId");
    if (!value) return std::nullopt;
    if (value->is_number_unsigned()) {
        auto id = value->get<std::uint64_t>();
        if (id == 0 || id > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(id);
    }
    if (value->is_number_integer()) {
        auto id = value->get<std::int64_t>();
        if (id > 0) return id;
    }
    return std::nullopt;
}

const nlohmann::json* displayList(const nlohmann::json& info) {
    const nlohmann::json* list = member(info, "displays");
    return list && list->is_array() ? list : nullptr;
}

// The listed displays: dictionaries with a display id, in array order.
std::vector<const nlohmann::json*> listedDisplays(const nlohmann::json& info) {
    std::vector<const nlohmann::json*> out;
    if (const nlohmann::json* list = displayList(info))
        for (const auto& entry : *list)
            if (entry.is_object() && displayIdOf(entry)) out.push_back(&entry);
    return out;
}

// "rot" and an unsigned decimal below 2^32, with an optional "+".
std::optional<std::uint64_t> degreesOf(const nlohmann::json& display, const char* key) {
    std::optional<std::string> text = textAt(display, key);
    if (!text || text->rfind("rot", 0) != 0) return std::nullopt;
    std::string_view digits = std::string_view(*text).substr(3);
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value >= (std::uint64_t{1} << 32)) return std::nullopt;
    }
    return value;
}

std::string summaryPart(const nlohmann::json& display) {
    std::string part;
    std::optional<std::int64_t> id = displayIdOf(display);
    part += id ? std::to_string(*id) : "?";
    part += " " + textAt(display, "name").value_or("?");
    if (const nlohmann::json* size = member(display, "nativeSize");
        size && size->is_array() && size->size() == 2 && (*size)[0].is_number() && (*size)[1].is_number())
        part += " " + std::to_string(std::llround((*size)[0].get<double>())) + "x" +
                std::to_string(std::llround((*size)[1].get<double>()));
    if (const nlohmann::json* scale = member(display, "pointScale"); scale && scale->is_number())
        part += " @" + formatDouble(scale->get<double>()) + "x";
    if (auto current = textAt(display, "currentOrientation")) part += " " + *current;
    if (auto native = textAt(display, "nativeOrientation"); native && *native != "rot0") part += " panel " + *native;
    part += std::string(" active=") + (flagAt(display, "active") ? "true" : "false");
    part += " backlight=" + textAt(display, "backlightState").value_or("?");
    if (flagAt(display, "primary")) part += " primary";
    return part;
}

using ReportChannel = asio::experimental::channel<void(std::error_code, nlohmann::json)>;

// The watch's reports: the task starts with the first wait, on the runtime
// that waits; a report stays in the channel until the loop takes it.
class WatchReports : public Reports, public std::enable_shared_from_this<WatchReports> {
public:
    WatchReports(Link link, quellink::rsd::RsdHandshake rsd, bool fast)
        : link_(std::move(link)), rsd_(std::move(rsd)), fast_(fast) {}

    quellink::Awaitable<void> ready() override {
        if (!taken_.empty() || closed_) co_return;
        auto executor = co_await asio::this_coro::executor;
        if (!channel_) {
            channel_.emplace(executor, 4);
            task_ = TaskHandle::spawn(executor, watch(shared_from_this()));
        }
        try {
            nlohmann::json report = co_await channel_->async_receive(asio::use_awaitable);
            taken_.push_back(std::move(report));
        } catch (const std::system_error& error) {
            if (error.code() == asio::error::operation_aborted) throw;
            closed_ = true;
        }
    }

    std::optional<nlohmann::json> tryTake() override {
        if (taken_.empty() && channel_) {
            channel_->try_receive([this](std::error_code error, nlohmann::json report) {
                if (!error) taken_.push_back(std::move(report));
            });
        }
        if (taken_.empty()) return std::nullopt;
        nlohmann::json report = std::move(taken_.front());
        taken_.pop_front();
        return report;
    }

    bool closed() const override { return closed_ && taken_.empty(); }

    void end() {
        task_ = TaskHandle();
        if (channel_) channel_->close();
    }

private:
    static quellink::Awaitable<void> watch(std::shared_ptr<WatchReports> self) {
        DisplayReader reader(self->link_, self->rsd_);
        for (;;) {
            co_await quellink::sleepFor(self->fast_ ? std::chrono::milliseconds(700) : std::chrono::seconds(2));
            std::optional<nlohmann::json> reading;
            try {
                reading = co_await reader.read();
            } catch (const StepFailure&) {
                continue;  // the next interval tries again with a fresh connection
            }
            if (std::optional<Shown> display = shown(*reading);
                display && (display->displayId != 1 || display->candidates >= 2))
                self->fast_ = true;
            try {
                co_await self->channel_->async_send(std::error_code{}, std::move(*reading), asio::use_awaitable);
            } catch (const std::system_error& error) {
                if (error.code() == asio::error::operation_aborted) throw;
                co_return;
            }
        }
    }

    Link link_;
    quellink::rsd::RsdHandshake rsd_;
    bool fast_;
    std::optional<ReportChannel> channel_;
    TaskHandle task_;
    std::deque<nlohmann::json> taken_;
    bool closed_ = false;
};

}  // namespace

std::string displayText(std::int64_t displayId, const std::optional<std::string>& name) {
    std::string text = std::to_string(displayId);
    if (name) text += " (" + *name + ")";
    return text;
}

std::string Shown::describe() const { return displayText(displayId, name); }

std::optional<Shown> shown(const nlohmann::json& info) {
    std::vector<const nlohmann::json*> listed = listedDisplays(info);
    if (listed.empty()) return std::nullopt;
    const auto [best, candidates] = quellink::displaystream::choice::best(listed);
    Shown result;
    result.uniqueId = textAt(*best, "uniqueId");
    result.name = textAt(*best, "name");
    result.displayId = *displayIdOf(*best);
    result.candidates = candidates;
    result.primary = flagAt(*best, "primary");
    return result;
}

std::size_t listed(const nlohmann::json& info) {
    const nlohmann::json* list = displayList(info);
    return list ? list->size() : 0;
}

std::optional<std::string> orientation(const nlohmann::json& info) {
    std::optional<Shown> display = shown(info);
    if (!display) return std::nullopt;
    const nlohmann::json* entry = nullptr;
    for (const auto& candidate : *displayList(info)) {
        if (candidate.is_object() && displayIdOf(candidate) == display->displayId) {
            entry = &candidate;
            break;
        }
    }
    if (!entry) return std::nullopt;
    std::optional<std::uint64_t> current = degreesOf(*entry, "currentOrientation");
    if (!current) return std::nullopt;
    std::uint64_t native = degreesOf(*entry, "nativeOrientation").value_or(0);
    return "rot" + std::to_string((*current + native) % 360);
}

std::string summary(const nlohmann::json& info) {
    const nlohmann::json* list = displayList(info);
    if (!list) return "no displays";
    std::string text;
    bool first = true;
    for (const auto& entry : *list) {
        if (!entry.is_object()) continue;
        if (!first) text += "; ";
        first = false;
        text += summaryPart(entry);
    }
    return text;
}

DisplayReader::DisplayReader(Link link, quellink::rsd::RsdHandshake rsd) : link_(std::move(link)), rsd_(std::move(rsd)) {}
DisplayReader::DisplayReader(DisplayReader&&) noexcept = default;
DisplayReader& DisplayReader::operator=(DisplayReader&&) noexcept = default;
DisplayReader::~DisplayReader() = default;

quellink::Awaitable<nlohmann::json> DisplayReader::readOnce() {
    if (!client_)
        client_ = std::make_unique<quellink::coredevice::CoreDeviceServiceClient>(
            co_await requests::coreDevice(deviceInfoService, link_, rsd_));
    PropertyList input{PlistDictionary{}};
    PropertyList answer;
    try {
        answer = co_await client_->invokeWithPlist("com.apple.coredevice.feature.getdisplayinfo", input);
    } catch (...) {
        std::string error = libraryDiagnostic(std::current_exception());
        client_.reset();
        throw StepFailure("getdisplayinfo: " + error);
    }
    co_return json::fromPlist(answer);
}

quellink::Awaitable<nlohmann::json> DisplayReader::read() {
    std::optional<nlohmann::json> info;
    auto once = [this, &info]() -> quellink::Awaitable<void> { info = co_await readOnce(); };
    quellink::Awaitable<void> bounded = once();
    if (!co_await quellink::withTimeout(std::move(bounded), readLimit)) {
        client_.reset();
        throw StepFailure("getdisplayinfo didn't answer within 3 s");
    }
    co_return std::move(*info);
}

quellink::Awaitable<nlohmann::json> DisplayReader::read(const session::Tunnel& connection) {
    DisplayReader reader(connection.link, connection.rsd);
    co_return co_await reader.read();
}

DisplayWatch& DisplayWatch::operator=(DisplayWatch&& other) noexcept {
    if (this != &other) {
        if (end_) end_();
        end_ = std::move(other.end_);
        other.end_ = nullptr;
    }
    return *this;
}

DisplayWatch::~DisplayWatch() {
    if (end_) end_();
}

DisplayWatch::Started DisplayWatch::start(Link link, quellink::rsd::RsdHandshake rsd, bool fast) {
    auto reports = std::make_shared<WatchReports>(std::move(link), std::move(rsd), fast);
    std::weak_ptr<WatchReports> weak = reports;
    return Started{DisplayWatch([weak] {
                       if (auto held = weak.lock()) held->end();
                   }),
                   reports};
}

DisplayWatch::Started DisplayWatch::start(const session::Tunnel& connection, bool fast) {
    return start(connection.link, connection.rsd, fast);
}

bool Settle::update(std::int64_t current, const std::optional<Shown>& shown) {
    if (!shown || shown->displayId == current) {
        pending_.reset();
        return false;
    }
    if (pending_ == shown->displayId) {
        pending_.reset();
        return true;
    }
    pending_ = shown->displayId;
    return false;
}

}  // namespace tolvane::bridge::displays
