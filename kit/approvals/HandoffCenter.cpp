#include "approvals/HandoffCenter.h"

#include "foundation/Lock.h"

namespace tolvane {

namespace {

Protected<std::shared_ptr<HandoffCenter>>& installedHandoffCenter() {
    static Protected<std::shared_ptr<HandoffCenter>> center;
    return center;
}

}  // namespace

std::shared_ptr<HandoffCenter> HandoffCenter::shared() { return installedHandoffCenter().get(); }

void HandoffCenter::install(std::shared_ptr<HandoffCenter> center) { installedHandoffCenter().set(std::move(center)); }

}  // namespace tolvane
