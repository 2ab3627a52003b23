/*
 * Keeps an ordered list of shared canvas objects and mirrors their ids and names as JSON in the
 * user defaults, while the record of a canvas lives under a key derived from its id. Construction
 * loads the stored list or takes over the single older record. Later changes to membership or
 * names go through canvases_ first and then store(), which writes the list as it stands at that
 * moment. Without defaults the list works in memory only.
 */
#include "canvas/DeviceCanvases.h"

#include <algorithm>
#include <span>

#include <nlohmann/json.hpp>

#include "foundation/Json.h"
#include "foundation/UserDefaults.h"
#include "foundation/Uuid.h"

namespace tolvane {

namespace {

constexpr const char* mainID = "main";
constexpr const char* mainKey = "deviceCanvas";

// Text made only of blanks gives an empty string, which rename() treats as no name. Blanks between
// words stay.
std::string trimmed(const std::string& text) {
    const char* blanks = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

DeviceCanvases::DeviceCanvases(std::shared_ptr<UserDefaults> defaults) : defaults_(std::move(defaults)) { load(); }

// The main canvas keeps the bare key, so its older record is found in place; an id of "abc" gives
// "deviceCanvas.abc".
std::string DeviceCanvases::recordKey(const std::string& id) {
    return id == mainID ? std::string(mainKey) : std::string(mainKey) + "." + id;
}

void DeviceCanvases::load() {
    if (!defaults_) return;
    if (const auto data = defaults_->data(listKey)) {
        try {
            const auto j = readJson(std::span<const std::uint8_t>(*data), true);
            // Reads all entries before building a canvas, so one entry without an id or name
            // throws while canvases_ is still untouched.
            std::vector<std::pair<std::string, std::string>> entries;
            for (const auto& entry : j.get<std::vector<nlohmann::json>>())
                entries.emplace_back(entry.at("id").get<std::string>(), entry.at("name").get<std::string>());
            std::vector<std::shared_ptr<DeviceCanvas>> list;
            for (const auto& [id, name] : entries)
                list.push_back(std::make_shared<DeviceCanvas>(defaults_, recordKey(id), id, name));
            // An empty stored array is a list too: it returns here and the older record is not
            // looked at.
            canvases_.set(std::move(list));
            return;
        } catch (const nlohmann::json::exception&) {
            // Unreadable list data counts as no list.
        }
    }
    if (!defaults_->contains(mainKey)) return;
    // Before there were several canvases there was one, under "deviceCanvas".
    auto main = std::make_shared<DeviceCanvas>(defaults_, mainKey, mainID, "Canvas");
    // An empty older record is dropped instead of listed. The store() below then writes an empty
    // list, so the next start ends at that list.
    if (main->isEmpty()) {
        main->isDeleted_ = true;
        defaults_->remove(mainKey);
    } else {
        canvases_.set({main});
    }
    store();
}

void DeviceCanvases::store() const {
    if (!defaults_) return;
    try {
        auto j = nlohmann::json::array();
        for (const auto& c : canvases_.get()) j.push_back({{"id", c->id()}, {"name", c->name().get()}});
        // The text is complete before setData() runs, so a failure in encoding comes before
        // anything is written.
        const auto text = writeJson(j);
        defaults_->setData(listKey, std::vector<std::uint8_t>(text.begin(), text.end()));
    } catch (const std::exception&) {
        // What cannot be encoded leaves the stored list as it was.
    }
}

std::shared_ptr<DeviceCanvas> DeviceCanvases::canvas(const std::string& id) const {
    for (const auto& c : canvases_.get())
        if (c->id() == id) return c;
    return nullptr;
}

bool DeviceCanvases::contains(const std::shared_ptr<DeviceCanvas>& canvas) const {
    const auto& list = canvases_.get();
    // Compares pointers, and null is not contained. rename() and remove() rely on this as their
    // null check before they use the canvas.
    return canvas && std::find(list.begin(), list.end(), canvas) != list.end();
}

// Takes the lowest free number: with "Canvas" and "Canvas 3" listed, the result is "Canvas 2".
std::string DeviceCanvases::nextName() const {
    auto taken = [&](const std::string& name) {
        const auto& list = canvases_.get();
        return std::any_of(list.begin(), list.end(), [&](const auto& c) { return c->name().get() == name; });
    };
    if (!taken("Canvas")) return "Canvas";
    for (int n = 2;; ++n)
        if (auto name = "Canvas " + std::to_string(n); !taken(name)) return name;
}

// A draft stays out of the list until adopt(), so its name is not yet taken and two drafts in a
// row can share one.
std::shared_ptr<DeviceCanvas> DeviceCanvases::draft() const {
    const auto id = Uuid::random().string();
    return std::make_shared<DeviceCanvas>(defaults_, recordKey(id), id, nextName());
}

std::shared_ptr<DeviceCanvas> DeviceCanvases::make() {
    auto canvas = draft();
    adopt(canvas);
    return canvas;
}

void DeviceCanvases::adopt(const std::shared_ptr<DeviceCanvas>& canvas) {
    if (!canvas || contains(canvas)) return;
    auto list = canvases_.get();
    list.push_back(canvas);
    canvases_.set(std::move(list));
    store();
}

void DeviceCanvases::rename(const std::shared_ptr<DeviceCanvas>& canvas, const std::string& name) {
    const auto clean = trimmed(name);
    // The contains() test must stand before the read of the name, since canvas may be null.
    if (clean.empty() || !contains(canvas) || clean == canvas->name().get()) return;
    canvas->name_.set(clean);
    // The list holds the same objects; tell its observers the names changed.
    canvases_.modify([](auto&) {});
    store();
}

void DeviceCanvases::remove(const std::shared_ptr<DeviceCanvas>& canvas) {
    if (!contains(canvas)) return;
    auto list = canvases_.get();
    std::erase(list, canvas);
    canvases_.set(std::move(list));
    canvas->isDeleted_ = true;
    if (defaults_) defaults_->remove(canvas->key());
    store();
}

// The stored list holds only ids and names, so dropping a device from canvases needs no store()
// here.
void DeviceCanvases::removeEverywhere(const std::string& udid) {
    for (const auto& c : canvases_.get())
        if (c->contains(udid)) c->remove(udid);
}

}  // namespace tolvane
