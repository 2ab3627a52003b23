#include "StreamOwnership.h"

#include "StepFailure.h"
#include "StreamControl.h"

namespace tolvane::bridge::stream {

const char* ownerName(Owner owner) {
    switch (owner) {
        case Owner::Us:
            return "Us";
        case Owner::Other:
            return "Other";
        case Owner::Nobody:
            break;
    }
    return "Nobody";
}

Owner owner(const PropertyList&, const tolvane::Uuid&) { return Owner::Other; }

bool runsStreams(const PropertyList&) { return true; }

quellink::Awaitable<void> stopIfOurs(StreamControl&, const tolvane::Uuid&) { co_return; }

}  // namespace tolvane::bridge::stream
