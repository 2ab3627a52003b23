#include "shell/UnseenHandoffs.h"

#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include "agent/HandoffBanner.h"
#include "approvals/HandoffCenter.h"
#include "shell/DesktopAttention.h"

namespace tolvane {

UnseenHandoffs::UnseenHandoffs(std::shared_ptr<HandoffCenter> center,
                               const ModelProperty<std::optional<std::string>>& selection,
                               std::shared_ptr<DesktopAttention> attention, QObject* parent)
    : QObject(parent), center_(center), attention_(std::move(attention)) {
    if (!center) return;
    // Told after the centre's change, once the banners of the new request
    // are drawn wherever its device shows.
    std::weak_ptr<HandoffCenter> weakCenter = center;
    std::weak_ptr<DesktopAttention> weakAttention = attention_;
    center->onRequest = [earlier = std::move(center->onRequest), weakCenter,
                         weakAttention](const HandoffRequest& request) {
        if (earlier) earlier(request);
        const auto center = weakCenter.lock();
        const auto attention = weakAttention.lock();
        // With alerts off, nothing else asks for the user either.
        if (!center || !attention || !center->alertsUser || inView(request.id)) return;
        attention->requestAttentionForUnseen();
    };
    watch_.on(center->changed, [this] { checkSeen(); });
    // The device chosen shows once the window has put its view in place.
    watch_.on(selection.changed(), [this] { QTimer::singleShot(0, this, [this] { checkSeen(); }); });
}

bool UnseenHandoffs::inView(const Uuid& request) {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible() || window->isMinimized()) continue;
        for (const auto* banner : window->findChildren<HandoffBanner*>())
            if (banner->isVisible() && banner->request().id == request) return true;
    }
    return false;
}

void UnseenHandoffs::checkSeen() {
    const auto center = center_.lock();
    const auto attention = attention_.lock();
    if (!center || !attention) return;
    for (const auto& request : center->pending())
        if (!inView(request.id)) return;
    attention->unseenCameIntoView();
}

}  // namespace tolvane
