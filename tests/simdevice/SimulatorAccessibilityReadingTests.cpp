// The accessibility reading of a virtual device, whole: the reader asks the
// translator, the translator asks the device's accessibility service, and
// the tree is built from what comes back, as a tap or an alert changes it.
#include <gtest/gtest.h>

#include "HostedDevice.h"
#include "ScriptedAccessibilityDevice.h"
#include "ServedAccessibilityDevice.h"
#include "private/VirtualAccessibilityTranslation.h"
#include "private/VirtualDeviceProtocol.h"
#include "simdevice/DeviceServices.h"
#include "simulator/SimulatorAccessibility.h"
#include "simulator/SimulatorAccessibilityTree.h"

using namespace tolvane;
using namespace tolvane::simdevice;
using priv::XpcValue;

namespace {

// Each test launches the test app on a hosted device, reads its accessibility into a flat list of
// nodes and checks their parents, values and IDs. ReadingRig keeps the device and the platform
// that serves the translation, and tree() takes a new reading on every call, so a test acts first
// and then reads again to see the effect. hosted must stay the first member, because device is
// built from it.
struct ReadingRig {
    HostedDevice hosted;
    std::shared_ptr<ServedAccessibilityDevice> device = std::make_shared<ServedAccessibilityDevice>(hosted.device());
    std::shared_ptr<priv::SimulatorPlatform> platform = std::make_shared<tolvane::testing::AccessibilityOnlyPlatform>(
        std::make_shared<priv::VirtualAccessibilityTranslation>());

    AccessibilityTree tree() {
        const auto reading = SimulatorAccessibility::read(platform, device, false);
        return accessibilityTree(reading, 1, hosted.interfacePoints(), 0, false);
    }
};

// Gives the first node in list order that matches by identifier or by label, or null when none
// does. The pointer leads into tree.nodes, so it is good only while that tree lives unchanged.
const AccessibilityTree::Node* nodeWith(const AccessibilityTree& tree, const std::string& name) {
    for (const auto& n : tree.nodes)
        if (n.identifier == name || n.label == name) return &n;
    return nullptr;
}

TEST(VirtualDeviceAccessibilityReading, TheTestAppReadsAsATreeAndATapShowsInIt) {
    ReadingRig rig;
    ASSERT_TRUE(rig.hosted.device().launchApp("com.vantorel.tolvane.testapp", 4242));
    auto tree = rig.tree();
    ASSERT_FALSE(tree.nodes.empty());
    EXPECT_EQ(tree.nodes[0].type, "Application");
    EXPECT_EQ(tree.nodes[0].label, "Tolvane Test");
    EXPECT_EQ(tree.nodes[0].pid, 4242);
    EXPECT_EQ(tree.nodes[0].objectID, "0 AXApplication");
    const auto* counter = nodeWith(tree, "counter");
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(counter->type, "Button");
    EXPECT_EQ(counter->value, "0");
    EXPECT_EQ(counter->parent, 0);
    const auto* wifi = nodeWith(tree, "wifi");
    ASSERT_NE(wifi, nullptr);
    EXPECT_EQ(wifi->type, "Switch");
    EXPECT_EQ(wifi->value, "1");
    // The whole tree came with the answer for the app in front.
    EXPECT_EQ(rig.device->attributeRequests, 0);

    rig.hosted.tap("Count");
    tree = rig.tree();
    // Assigning the new tree ended the old nodes, so the earlier counter pointer must not be used
    // and the button is looked up again.
    counter = nodeWith(tree, "counter");
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(counter->value, "1");
}

TEST(VirtualDeviceAccessibilityReading, AnAlertIsFoundOverTheAppByHitTesting) {
    ReadingRig rig;
    ASSERT_TRUE(rig.hosted.device().launchApp("com.vantorel.tolvane.testapp", 4242));
    rig.hosted.tap("Show Alert");
    const auto tree = rig.tree();
    const AccessibilityTree::Node* alert = nullptr;
    for (const auto& n : tree.nodes)
        if (n.type == "Alert") alert = &n;
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->parent, 0);  // read as a root below the application
    EXPECT_EQ(alert->depth, 1);
    const auto* ok = nodeWith(tree, "OK");
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->parent, alert->index);
    // A prefix test: the alert's ID up to its space, plus a slash, must open the button's ID. An
    // alert "1 AXAlert" would need a button ID that starts with "1/".
    EXPECT_EQ(ok->objectID.rfind(alert->objectID.substr(0, alert->objectID.find(' ')) + "/", 0), 0u) << ok->objectID;
}

}  // namespace
