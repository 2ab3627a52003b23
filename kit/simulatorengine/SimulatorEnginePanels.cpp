// The engine's share in a foldable's panel pictures: which models have them.
#include "catalog/DeviceCatalog.h"
#include "simulatorengine/SimulatorEngine.h"
#include "simulatorengine/SimulatorPanelPictures.h"

namespace tolvane {

std::shared_ptr<SimulatorPanelPictures> SimulatorEngine::panelPicturesFor(const DeviceRecord& device) {
    const auto model = DeviceCatalog::model(device.productType);
    if (!model || !model->secondScreen) return nullptr;
    // Held pictures wait for 0.15 s of quiet, 0.3 s after a change at the
    // soonest and 1.5 s at the latest.
    return SimulatorPanelPictures::make(model->secondScreen->pixels, {0.15, 0.3, 1.5});
}

}  // namespace tolvane
