#pragma once
// The ordered, stored list of canvases: loads every canvas at start, gives
// each its record key, names new ones and keeps the stored list in step.
// Main thread only.
#include <memory>
#include <string>
#include <vector>

#include "canvas/DeviceCanvas.h"
#include "foundation/Signal.h"

namespace tolvane {

class UserDefaults;

class DeviceCanvases {
public:
    static constexpr const char* listKey = "deviceCanvases";

    explicit DeviceCanvases(std::shared_ptr<UserDefaults> defaults);

    const Observable<std::vector<std::shared_ptr<DeviceCanvas>>>& canvases() const { return canvases_; }
    bool isEmpty() const { return canvases_.get().empty(); }
    std::shared_ptr<DeviceCanvas> canvas(const std::string& id) const;
    // This very object is listed (not merely one with its id).
    bool contains(const std::shared_ptr<DeviceCanvas>& canvas) const;
    std::string nextName() const;

    std::shared_ptr<DeviceCanvas> make();
    std::shared_ptr<DeviceCanvas> draft() const;
    void adopt(const std::shared_ptr<DeviceCanvas>& canvas);
    void rename(const std::shared_ptr<DeviceCanvas>& canvas, const std::string& name);
    void remove(const std::shared_ptr<DeviceCanvas>& canvas);  // deletes it and its record
    void removeEverywhere(const std::string& udid);

    static std::string recordKey(const std::string& id);

private:
    void load();
    void store() const;

    std::shared_ptr<UserDefaults> defaults_;
    Observable<std::vector<std::shared_ptr<DeviceCanvas>>> canvases_;
};

}  // namespace tolvane
