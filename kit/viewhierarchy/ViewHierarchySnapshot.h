#pragma once
// One captured view tree of an app, with or without the pictures of its views.
#include <memory>

#include <nlohmann/json_fwd.hpp>

namespace tolvane {

class DeviceEngine;

struct ViewHierarchySnapshot {
    std::shared_ptr<const nlohmann::json> tree;  // the captured views
    bool hasPictures = false;

    // A copy in which no view keeps its picture; everything else stays.
    ViewHierarchySnapshot withoutPictures() const;
};

// Captures the view tree of the engine's foreground app. Throws when the
// engine's kind has no capture.
ViewHierarchySnapshot captureViewHierarchy(DeviceEngine& engine, bool pictures);

}  // namespace tolvane
