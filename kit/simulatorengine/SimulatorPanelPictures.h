#pragma once
// The two panels of a foldable simulator (the cover panel and the larger
// inner one) as the app's mirror shows them in layers of their own
// ("replicas"). The engine hands over every picture the back end draws for
// either panel; this keeps the latest of each, feeds the replicas, and
// holds pictures back while the screen is still changing after a rotation
// so that replicas only get settled ones. It tells the app when a settled
// picture replaces another, when a panel goes dark (whose dark picture
// then reaches the replicas a fade later) and when a dark panel lights up
// again (the new picture is shown once the app has been told).
//
// Pictures arrive on the back end's threads; delayed checks and fade ends
// run on the serial queue "com.vantorel.tolvane.panel-pictures"; the app's
// handlers run on the main queue. The one lock is never held while a
// handler runs or while work is handed to a queue.
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "catalog/DeviceModel.h"
#include "foundation/Geometry.h"
#include "foundation/Lock.h"
#include "media/DisplayLayer.h"
#include "media/PixelBuffer.h"

namespace tolvane {

class DispatchQueue;

class SimulatorPanelPictures : public std::enable_shared_from_this<SimulatorPanelPictures> {
public:
    // How long pictures are held after a change, in seconds.
    struct Settle {
        double quiet = 0;     // a held picture must stay unreplaced this long
        double shortest = 0;  // nothing held is shown sooner after a change
        double longest = 0;   // after this nothing is held any more
    };
    // (true for the inner panel, the picture the panel showed before or null).
    using SettledPictureHandler =
        std::function<void(bool inner, std::shared_ptr<const PixelBuffer> previous)>;
    using DarkHandler = std::function<void(bool inner)>;

    // A dark picture reaches the replicas this long after the app was told.
    static constexpr double fade = 0.16;

    static std::shared_ptr<SimulatorPanelPictures> make(DeviceModel::PixelSize innerPixels, Settle settle);
    ~SimulatorPanelPictures();
    SimulatorPanelPictures(const SimulatorPanelPictures&) = delete;
    SimulatorPanelPictures& operator=(const SimulatorPanelPictures&) = delete;

    // ---- For the app (the handlers are called on the main queue).
    SettledPictureHandler onSettledPicture() const;
    void setOnSettledPicture(SettledPictureHandler handler);
    DarkHandler onDark() const;
    void setOnDark(DarkHandler handler);
    // Whether a picture of this size is the inner panel's, upright or turned.
    bool isInner(Size size) const;
    // A new layer fed with the inner (true) or the cover panel's pictures;
    // it starts with the panel's latest picture.
    std::shared_ptr<DisplayLayer> makeReplica(bool inner);
    // Stops feeding the layer and blanks it.
    void removeReplica(const std::shared_ptr<DisplayLayer>& layer);

    // ---- For the engine.
    // A picture the back end drew for a panel.
    void receive(std::shared_ptr<const PixelBuffer> buffer, bool inner);
    // Input ends a change at once: whatever is held is shown.
    void noteInput();
    // The screen begins to change now (a rotation, a hinge move).
    void markChange();
    // The engine stopped: the panels forget their pictures.
    void reset();

    // A panel that shows nothing: a uniform picture whose brightness stays
    // below 8 of 255.
    static bool isDarkPicture(const std::shared_ptr<const PixelBuffer>& buffer);

private:
    struct Panel {
        std::optional<DisplaySample> latest;  // what the replicas show or are about to show
        std::optional<DisplaySample> held;    // held back during a change
        double heldAt = 0;
        bool lit = false;
        std::optional<DisplaySample> waking;     // shown once the app heard the panel lit up
        std::optional<DisplaySample> darkening;  // shown at the end of the fade-out
        int darkenings = 0;                      // names the current fade-out
        std::vector<std::shared_ptr<DisplayLayer>> layers;
    };
    // What update() leaves to its caller; `stored`: nothing more to do.
    struct Update {
        int darkenings = 0;
        bool wakes = false;
        bool stored = false;
        bool wantsCheck = false;
    };
    struct Shown {
        int index;
        std::shared_ptr<const PixelBuffer> previous;
    };

    SimulatorPanelPictures(DeviceModel::PixelSize innerPixels, Settle settle);

    // Under lock_.
    Update update(int index, bool lit, const DisplaySample& picture, double now);
    std::shared_ptr<const PixelBuffer> show(int index, const DisplaySample& picture);

    void scheduleCheck();
    void check(bool force);
    void deliverSettled(int index, std::shared_ptr<const PixelBuffer> previous, std::function<void()> after);
    void finishWaking(int index);
    void finishFade(int index, int darkenings);

    mutable UnfairLock lock_;
    std::array<Panel, 2> panels_;  // the cover panel, then the inner one
    double changedAt_;             // the lowest finite double: no change going on
    bool checkScheduled_ = false;
    const DeviceModel::PixelSize innerPixels_;
    const Settle settle_;
    const std::shared_ptr<DispatchQueue> queue_;
    SettledPictureHandler settledPictureHandler_;
    DarkHandler darkHandler_;
};

}  // namespace tolvane
