#include "detail/DeviceControlBar.h"

#include "appmodel/AppModel.h"
#include "appmodel/DeviceSession.h"

namespace tolvane {

DeviceControlBar::DeviceControlBar(std::shared_ptr<AppModel> model, std::shared_ptr<DeviceSession> session,
                                   QWidget* parent)
    : QWidget(parent), model_(std::move(model)), session_(std::move(session)) {}

DeviceControlBar::~DeviceControlBar() = default;

}  // namespace tolvane
