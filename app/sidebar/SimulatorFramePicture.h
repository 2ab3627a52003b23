#pragma once
// A device as a picture of its hardware at a height: the frame the
// framework renders (body, bezel, buttons) over a screen surface (the lit
// gradient, or black while the device boots, with the boot logo on it).
//
// The frame is rendered off the main thread, once per render key (the
// device and the display scale, FramePictureLayout::renderKey), for a
// picture 900 points high, and scaled to the shown height. Until a key's
// render lands the picture keeps its final size and draws nothing; a render
// that fails, or a renderer that can't render at all, shows the drawn
// picture (SimulatorDevicePicture) instead. A result for a key that is no
// longer current, or for a picture that was hidden meanwhile, is dropped.
#include <QtGui/QImage>
#include <QtWidgets/QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "devices/DeviceRecord.h"
#include "frames/DeviceFrame.h"
#include "sidebar/FramePictureLayout.h"

class QVariantAnimation;

namespace tolvane {

struct RGBAImage;
class BootMotion;
class SimulatorDevicePicture;

class SimulatorFramePicture : public QWidget {
    Q_OBJECT
  public:
    // Where frame images come from: the framework's shared renderer, or a
    // stand-in a test hands over.
    struct Renderer {
        std::function<bool()> isAvailable;
        // Runs off the main thread; throws when the image can't be made.
        std::function<std::shared_ptr<const RGBAImage>(const DeviceFrame&,
                                                       const FramePictureLayout::RenderSize&)>
            render;
        static Renderer shared();
    };
    enum class State { waiting, framed, fallback };

    SimulatorFramePicture(DeviceRecord device, bool booting, double height, QWidget* parent = nullptr);
    ~SimulatorFramePicture() override;

    void setDevice(DeviceRecord device);
    void setBooting(bool booting);
    void setHeight(double height);
    // Before the picture is first shown.
    void setRenderer(Renderer renderer);

    const DeviceRecord& device() const { return device_; }
    bool booting() const { return booting_; }
    double pictureHeight() const { return height_; }
    // The key for the device on the display it is on now.
    std::string renderKey() const;
    State state() const;
    // How far the framed picture has faded in, 0 to 1.
    double imageOpacity() const { return imageOpacity_; }
    // The placement of the framed picture at the current height.
    FramePictureLayout::Placement placement() const;
    // Shown in the fallback state only.
    SimulatorDevicePicture* drawnPicture() const { return drawn_; }

    QSize sizeHint() const override;

  Q_SIGNALS:
    // A render came back on the main thread: stored, or dropped because its
    // key is no longer the picture's.
    void renderArrived(bool stored);

  protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    struct Rendered {
        std::string key;
        std::shared_ptr<const RGBAImage> image;  // none: rendering failed
        QImage picture;
    };
    // Whether a job for a new key began.
    bool startJobIfNeeded();
    void store(std::uint64_t job, std::string key, std::shared_ptr<const RGBAImage> image);
    void refresh();
    const QImage& shadow(const FramePictureLayout::Placement& placement);

    DeviceRecord device_;
    bool booting_;
    double height_;
    Renderer renderer_;
    DeviceFrame frame_;
    std::optional<Rendered> rendered_;
    // The job that may store: its key and number; none while hidden.
    std::optional<std::string> jobKey_;
    std::uint64_t job_ = 0;
    SimulatorDevicePicture* drawn_ = nullptr;
    BootMotion* boot_;
    QVariantAnimation* fadeIn_;
    double imageOpacity_ = 0;
    std::optional<State> shownState_;
    QImage shadow_;
    QSizeF shadowFor_;
};

}  // namespace tolvane
