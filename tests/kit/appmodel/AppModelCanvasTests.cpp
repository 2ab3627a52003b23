// The app model's canvases: a draft becomes a saved canvas when a device is
// put on it, the selection and the mirrors follow the shown canvas, the
// current canvas falls back when it is deleted, and the current canvas and
// whether it is shown come back at the next start.
#include <algorithm>

#include "AppModelLifecycleHarness.h"
#include "AppModelOffMain.h"
#include "appmodel/AppAgentHost.h"
#include "canvas/DeviceCanvas.h"
#include "canvas/DeviceCanvases.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

// Three listed simulators and a record of the features the model reports as used. Tests start
// without a saved canvas.
struct AppModelCanvas : AppModelLifecycleFixture {
    std::vector<std::string> features;
    void SetUp() override {
        AppModelLifecycleFixture::SetUp();
        model->featureUsed = [this](const std::string& feature) { features.push_back(feature); };
        registry->store(lifecycleSimulator("SIM-A", "Left iPhone"));
        registry->store(lifecycleSimulator("SIM-B", "Right iPhone"));
        registry->store(lifecycleSimulator("SIM-C", "Third iPhone"));
    }
    std::shared_ptr<DeviceCanvas> canvas() { return model->canvas().get(); }
    // The app quits and starts again on the same settings.
    void restart() {
        // SetUp stores the simulators and sets the hook again for the new start. A canvas pointer
        // taken before belongs to the old model, so compare ids across a restart, not pointers.
        // `features` is not emptied.
        TearDown();
        SetUp();
    }
    // Gives the devices in reading order, so expected lists check their places as well as which
    // ones are there.
    std::vector<std::string> onCanvas() {
        std::vector<std::string> udids;
        for (const auto& item : canvas()->readingOrder()) udids.push_back(item.udid);
        return udids;
    }
};

TEST_F(AppModelCanvas, ADraftIsShownOnlyOnceADeviceIsPutOnIt) {
    ASSERT_TRUE(model->canvases().isEmpty());
    // Kept to show later that this same object becomes the saved canvas, not a copy of it.
    const auto draft = canvas();
    model->showCanvas();
    EXPECT_FALSE(model->showsCanvas().get());
    EXPECT_TRUE(features.empty());

    // A udid the registry doesn't list changes nothing: the draft stays empty and no use is
    // recorded.
    model->addToCanvas("NOT-LISTED");
    EXPECT_TRUE(features.empty());
    EXPECT_TRUE(draft->isEmpty());

    // This one call saves the draft, shows it, selects the device and starts its mirror, yet it
    // counts as a single use.
    model->addToCanvas("SIM-A");
    EXPECT_TRUE(model->canvases().contains(draft));
    EXPECT_TRUE(model->showsCanvas().get());
    EXPECT_EQ(model->selectedUDID().get(), "SIM-A");
    EXPECT_TRUE(model->mirrorRequested().get().count("SIM-A"));
    EXPECT_TRUE(hasSession("SIM-A"));
    EXPECT_EQ(features, std::vector<std::string>{"add_to_canvas"});

    // Showing the canvas that is already shown records nothing.
    model->showCanvas();
    EXPECT_EQ(features.size(), 1u);
}

TEST_F(AppModelCanvas, MirrorsEveryCanvasDeviceTheUserDidNotStop) {
    model->addToCanvas("SIM-A");
    model->addToCanvas("SIM-B");
    // Stopped before SIM-C is added, so that both the later addition and mirrorCanvasDevices()
    // could wrongly bring it back. The user's stop outlasts both.
    model->stopMirroring("SIM-B");
    model->addToCanvas("SIM-C");
    model->mirrorCanvasDevices();
    EXPECT_TRUE(hasSession("SIM-A"));
    EXPECT_FALSE(hasSession("SIM-B"));
    EXPECT_FALSE(model->mirrorRequested().get().count("SIM-B"));
    EXPECT_TRUE(hasSession("SIM-C"));
}

TEST_F(AppModelCanvas, TheSelectionFollowsTheShownCanvas) {
    model->addToCanvas("SIM-A");
    model->addToCanvas("SIM-B");
    ASSERT_EQ(onCanvas(), (std::vector<std::string>{"SIM-A", "SIM-B"}));
    // Selecting a device that is not on the canvas shows it alone.
    model->select("SIM-C");
    EXPECT_FALSE(model->showsCanvas().get());
    // SIM-C is still selected but isn't on the canvas, so showing the canvas moves the selection
    // to its first device in reading order.
    model->showCanvas();
    EXPECT_EQ(model->selectedUDID().get(), "SIM-A");

    model->select("SIM-B");
    // Removing the selected device passes the selection to one that remains; once the last is
    // removed, nothing is selected.
    model->removeFromCanvas("SIM-B", true);
    EXPECT_EQ(model->selectedUDID().get(), "SIM-A");
    EXPECT_EQ(features.back(), "remove_from_canvas");
    model->removeFromCanvas("SIM-A", false);
    EXPECT_EQ(model->selectedUDID().get(), std::nullopt);
    EXPECT_EQ(features.back(), "remove_from_canvas");
}

TEST_F(AppModelCanvas, SyncSelectsTheFirstListedCanvasDevice) {
    model->addToCanvas("SIM-A");
    model->addToCanvas("SIM-B");
    model->select("SIM-A");
    auto listed = registry->devices();
    // Only this copy loses SIM-A. The registry and the canvas both keep it, so the selection moves
    // because of the list handed to syncCanvas().
    std::erase_if(listed, [](const DeviceRecord& d) { return d.udid.text() == "SIM-A"; });
    model->syncCanvas(listed);
    EXPECT_EQ(model->selectedUDID().get(), "SIM-B");
    // With no canvas device listed there is nothing to move to, and the selection stays at SIM-B
    // instead of being cleared.
    model->syncCanvas({});
    EXPECT_EQ(model->selectedUDID().get(), "SIM-B");
}

TEST_F(AppModelCanvas, DeletingTheCurrentCanvasFallsBackToTheFirstOrADraft) {
    model->addToCanvas("SIM-A");
    const auto first = canvas();
    // Makes a second canvas with SIM-B on it and makes it the current one; the first stays saved.
    model->newCanvas("SIM-B");
    const auto second = canvas();
    ASSERT_NE(first, second);
    EXPECT_EQ(second->name().get(), "Canvas 2");
    // Deleting the current canvas also ends the canvas view, even though another canvas takes its
    // place.
    model->deleteCanvas(second);
    EXPECT_FALSE(model->showsCanvas().get());
    EXPECT_EQ(canvas(), first);
    // With none left, the current canvas is an empty draft that isn't among the saved ones, so
    // canvas() still has something to give.
    model->deleteCanvas(first);
    EXPECT_TRUE(model->canvases().isEmpty());
    EXPECT_FALSE(model->canvases().contains(canvas()));
    EXPECT_TRUE(canvas()->isEmpty());
}

TEST_F(AppModelCanvas, RemovingADeviceTakesItOffEveryCanvas) {
    model->addToCanvas("SIM-A");
    const auto first = canvas();
    // SIM-A is now on both canvases and SIM-B only on the current one. The removal has to reach
    // `first` too, although it isn't shown.
    model->newCanvas("SIM-A");
    model->addToCanvas("SIM-B");
    model->select("SIM-A");
    model->removeFromCanvases("SIM-A");
    EXPECT_FALSE(first->contains("SIM-A"));
    EXPECT_EQ(onCanvas(), std::vector<std::string>{"SIM-B"});
    EXPECT_EQ(model->selectedUDID().get(), "SIM-B");
}

TEST_F(AppModelCanvas, TheCurrentCanvasComesBackAtTheNextStart) {
    model->addToCanvas("SIM-A");
    // The second canvas is the current one, so its return can't be mistaken for the fallback to
    // the first.
    model->newCanvas("SIM-B");
    const auto id = canvas()->id();
    // Written as soon as the canvas changes, not when the app quits.
    EXPECT_EQ(defaults->string("shownCanvas"), id);
    restart();
    EXPECT_EQ(canvas()->id(), id);
    EXPECT_EQ(onCanvas(), std::vector<std::string>{"SIM-B"});
    EXPECT_TRUE(model->showsCanvas().get());
    EXPECT_EQ(model->canvases().canvases().get().size(), 2u);

    // A stored id that no longer exists: the first canvas.
    defaults->set("shownCanvas", "GONE");
    restart();
    EXPECT_EQ(canvas(), model->canvases().canvases().get().front());
}

TEST_F(AppModelCanvas, TheAgentHostPutsDevicesOnTheCurrentCanvasAndShowsIt) {
    auto& host = model->agentHost();
    const auto draft = canvas();
    // Even an empty list turns the draft into a saved canvas, but with no device put on it the
    // canvas isn't shown.
    runOffMain([&] { host.addToCanvas({}); });
    EXPECT_TRUE(model->canvases().contains(draft));
    EXPECT_FALSE(model->showsCanvas().get());

    // Selects a device outside the canvas, so that the move to SIM-B below is visible.
    model->select("SIM-C");
    // The unlisted device in the middle is skipped without stopping the rest. The others keep the
    // order given, SIM-B before SIM-A, and the first of them is selected.
    const std::vector<DeviceRecord> three{*registry->device("SIM-B"), DeviceRecord("NOT-LISTED", "Gone"),
                                          *registry->device("SIM-A")};
    runOffMain([&] { host.addToCanvas(three); });
    std::vector<std::string> udids;
    std::string name;
    bool shown = false;
    runOffMain([&] {
        udids = host.canvasDeviceUDIDs();
        name = host.canvasName();
        shown = host.isCanvasShown();
    });
    EXPECT_EQ(udids, (std::vector<std::string>{"SIM-B", "SIM-A"}));
    EXPECT_TRUE(shown);
    EXPECT_EQ(name, "Canvas");
    EXPECT_EQ(model->selectedUDID().get(), "SIM-B");
    EXPECT_TRUE(hasSession("SIM-A"));
    EXPECT_TRUE(hasSession("SIM-B"));
    EXPECT_TRUE(features.empty()) << "an agent's changes are not the user's";

    const std::vector<DeviceRecord> one{*registry->device("SIM-B")};
    // SIM-B is the selected device, so the selection moves on to SIM-A, as it does when the user
    // removes one.
    runOffMain([&] { host.removeFromCanvas(one); });
    EXPECT_EQ(onCanvas(), std::vector<std::string>{"SIM-A"});
    EXPECT_EQ(model->selectedUDID().get(), "SIM-A");
    EXPECT_TRUE(features.empty());
}

}  // namespace
