#pragma once
// Each device's reports as the reports pane last read them, kept for the life
// of the process. Only that pane stores them: a whole list after a read, what
// is left after a deletion. Lives on the main thread.
#include <map>
#include <string>
#include <vector>

#include "appmodel/ModelProperty.h"
#include "devicedata/DeviceReport.h"

namespace tolvane {

class DeviceReportsService {
public:
    const ModelProperty<std::map<std::string, std::vector<DeviceReport>>>& lists() const { return lists_; }
    // Every store tells the observers: a fresh read is news even when it
    // lists what the last one did.
    void setList(const std::string& udid, std::vector<DeviceReport> reports);

private:
    ModelProperty<std::map<std::string, std::vector<DeviceReport>>> lists_;
};

}  // namespace tolvane
