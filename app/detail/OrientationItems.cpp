/*
 * Maps quarter turns to orientations and builds the checkable menu items from the engine's list.
 * `fill` takes the checked item from `current`, which in turn converts the session's turns through
 * `orientation`.
 */
#include "detail/OrientationItems.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QAction>
#include <QtWidgets/QMenu>

#include "appmodel/DeviceSession.h"
#include "engine/DeviceEngine.h"

namespace tolvane {

namespace {

QString orientationTitle(DeviceOrientation orientation) {
    switch (orientation) {
    case DeviceOrientation::portrait: return QCoreApplication::translate("OrientationItems", "Portrait");
    case DeviceOrientation::landscapeLeft: return QCoreApplication::translate("OrientationItems", "Landscape Left");
    case DeviceOrientation::landscapeRight: return QCoreApplication::translate("OrientationItems", "Landscape Right");
    case DeviceOrientation::portraitUpsideDown: return QCoreApplication::translate("OrientationItems", "Upside Down");
    }
    // Reached only by a value outside the enumerators; the item then has an empty title.
    return {};
}

}  // namespace

DeviceOrientation OrientationItems::orientation(std::int64_t turns) {
    // The remainder of a negative count is negative in C++, so 4 is added before the second
    // modulo: -1 gives 3, landscape left, and 5 gives 1.
    switch (((turns % 4) + 4) % 4) {
    case 1: return DeviceOrientation::landscapeRight;
    case 2: return DeviceOrientation::portraitUpsideDown;
    case 3: return DeviceOrientation::landscapeLeft;
    default: return DeviceOrientation::portrait;
    }
}

std::optional<DeviceOrientation> OrientationItems::current(const DeviceSession& session) {
    auto turns = session.deviceTurns().get();
    if (!turns) turns = session.orientationTurns().get();
    if (!turns) return std::nullopt;
    return orientation(*turns);
}

void OrientationItems::fill(QMenu* menu, const std::shared_ptr<DeviceSession>& session) {
    menu->clear();
    // Empty when no turns are known; it then equals no orientation and no item is checked.
    const auto now = current(*session);
    // The items hold the session weakly, so a menu left filled doesn't keep it alive; a choice
    // made after it ended does nothing.
    std::weak_ptr<DeviceSession> weak = session;
    for (const auto orientation : session->engine->orientations()) {
        auto* item = menu->addAction(orientationTitle(orientation));
        item->setCheckable(true);
        item->setChecked(now == orientation);
        item->setData(static_cast<int>(orientation));
        QObject::connect(item, &QAction::triggered, menu, [weak, orientation] {
            if (auto held = weak.lock()) held->rotate(orientation);
        });
    }
}

}  // namespace tolvane
