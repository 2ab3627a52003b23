#pragma once
// Reads back the control a foldable's vendor-defined pose message carries,
// with the device's own reader of the binary property form.
#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <variant>

#include "private/BinaryPropertyReader.h"
#include "private/XpcValue.h"
#include "simulator/SimulatorHIDEvent.h"

namespace tolvane::testing {

struct PoseControl {
    std::string source, type;
    std::variant<double, std::string> value;
};

inline PoseControl controlOf(const priv::XpcValue& message) {
    EXPECT_EQ(message["messageType"], priv::XpcValue::string("IndigoVendorDefinedEvent"));
    EXPECT_EQ(message["featureIdentifier"], priv::XpcValue::string(vendorDefinedService));
    const auto* data = message["payload"]["data"].asData();
    if (!data) {
        ADD_FAILURE() << "no data in " << message.description();
        return {};
    }
    auto read = priv::readBinaryProperties(*data);
    if (!read.value) {
        ADD_FAILURE() << read.error;
        return {};
    }
    const auto& control = *read.value;
    PoseControl pose{*control["source"].asString(), *control["type"].asString(), 0.0};
    if (const auto* text = control["value"].asString())
        pose.value = *text;
    else
        pose.value = std::bit_cast<double>(*control["value"].asUint64());
    return pose;
}

}  // namespace tolvane::testing
