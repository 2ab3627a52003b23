// Safari on a phone, an iPad or a headset: the address a link opened it at
// (its "url" state) and the page the virtual browser shows, with the texts
// of the document its web inspector answers for (simdevice/WebPage.cpp), so
// that what an agent reads and what it measures agree.
#include "Screens.h"

#include <nlohmann/json.hpp>

namespace tolvane::screens {

std::string safariAppJson(double width) {
    using ojson = nlohmann::ordered_json;
    auto frame = [&](double y, double h) { return ojson::array({20, y, width - 40, h}); };
    auto text = [&](const char* id, const char* label, double y) {
        return ojson{{"id", id}, {"role", "staticText"}, {"label", label}, {"frame", frame(y, 44)}};
    };
    ojson page = {
        {"title", "Safari"},
        {"elements", ojson::array({
            {{"id", "address"}, {"role", "staticText"}, {"label", "Address"}, {"value", "{url}"},
             {"frame", frame(120, 44)}},
            text("pageTitle", "Choose a size", 180),
            text("small", "Small", 234),
            text("medium", "Medium", 282),
            text("large", "Large", 330),
            {{"id", "buy"}, {"role", "button"}, {"label", "Add to bag"}, {"frame", frame(400, 44)}},
        })},
    };
    ojson app = {
        {"name", "Safari"},
        {"start", "page"},
        {"state", {{"url", ""}}},
        {"urlState", "url"},
        {"screens", {{"page", page}}},
    };
    return app.dump();
}

}  // namespace tolvane::screens
