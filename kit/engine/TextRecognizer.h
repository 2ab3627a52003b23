#pragma once
// Reading text off screen pictures: the engines' elements of a screen
// without an accessibility tree, the lines that prompt checks look at, and
// finding an element read that way by its text.
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/UIElementInfo.h"
#include "foundation/Geometry.h"
#include "foundation/Lock.h"
#include "media/RGBAImage.h"

namespace tolvane {

class DispatchQueue;
class OCRHelper;

class TextRecognizer {
  public:
    virtual ~TextRecognizer() = default;

    // The lines recognised in a screen picture for prompt detection, in
    // reading order; nothing when recognition failed or did not finish within
    // `timeout`. Never throws: callers take no answer as no prompt seen. The
    // picture is shared because a recognition may outlive its time-out.
    virtual std::optional<std::vector<std::string>> promptLines(std::shared_ptr<const RGBAImage> picture,
                                                                Size pointSize,
                                                                std::chrono::duration<double> timeout) = 0;

    // Starts reading a picture that a prompt check will likely be asked
    // for soon, and returns at once. Default: nothing.
    virtual void preparePromptLines(std::shared_ptr<const RGBAImage> picture, Size pointSize);

    // One "Text" element (source "ocr") per recognised line, with its frame
    // in points of `pointSize` (a side not above 0: the picture's pixels).
    // Errors of the recognition reach the caller.
    virtual std::vector<UIElementInfo> elements(std::shared_ptr<const RGBAImage> picture, Size pointSize,
                                                bool promptCheck, const std::vector<std::string>& languages) = 0;

    // The process's recogniser of pictures that are no device's: a
    // HelperTextRecognizer with the helper program found beside this build,
    // made on first use and kept for the life of the process.
    static TextRecognizer& shared();
    // The recogniser of one device's pictures (DeviceTextRecognizers::shared()).
    static TextRecognizer& ofDevice(const std::string& udid);

    // The elements whose label, folded for case and diacritics and trimmed,
    // equals the query folded the same way; when none does, those whose label
    // contains it. In input order; an empty query matches nothing.
    static std::vector<UIElementInfo> matches(const std::string& query, const std::vector<UIElementInfo>& elements);

    // The one best element whose folded label contains the folded query: one
    // equal to the query but for case beats one that isn't, else the shorter
    // label wins, else the earlier element. Nothing when none contains it.
    static std::optional<UIElementInfo> find(const std::string& query, const std::vector<UIElementInfo>& elements);
};

// Recognition through the helper program (in this process without one).
// Readings of whole screens and prompt checks each have a serial queue and
// a helper process of their own, so that a frequent, cheap prompt check
// never waits behind a reading and a slow reading never delays a check.
//
// A prompt check of a picture with the same pixels at the same point size
// as one of the last few prompt-check readings (finished or still running)
// shares that reading: nothing is sent again, and it waits only for what is
// left of it. Prompt checks read the same still screen over and over, and
// checks of one picture may start while another picture is being read.
class HelperTextRecognizer final : public TextRecognizer {
  public:
    // `executable`: the helper program, nothing to recognise in this process.
    explicit HelperTextRecognizer(const std::optional<std::string>& executable);
    // Waits for the recognitions that were asked for.
    ~HelperTextRecognizer() override;
    HelperTextRecognizer(const HelperTextRecognizer&) = delete;
    HelperTextRecognizer& operator=(const HelperTextRecognizer&) = delete;

    // A prompt check reads the picture at point resolution (never enlarged).
    // The call waits until the recognition ends, with no time-out of its own.
    std::vector<UIElementInfo> elements(std::shared_ptr<const RGBAImage> picture, Size pointSize,
                                        bool promptCheck, const std::vector<std::string>& languages) override;
    // Answers nothing at once while two prompt-check recognitions (of either
    // call) are still running, even ones whose callers gave up waiting: a
    // recognition that outlives its time-out keeps running and counting. A
    // check that shares a reading starts none and is never refused.
    std::optional<std::vector<std::string>> promptLines(std::shared_ptr<const RGBAImage> picture,
                                                        Size pointSize,
                                                        std::chrono::duration<double> timeout) override;
    // Reads the picture as a prompt check would, for the checks that share
    // the reading, unless another prepared reading is still to end: a check
    // of other pixels waits behind one of them at most. It is not counted
    // among the checks in flight.
    void preparePromptLines(std::shared_ptr<const RGBAImage> picture, Size pointSize) override;

    // How many prompt-check recognitions have started and not ended.
    int promptChecksInFlight() const;

  private:
    class PromptReading;

    std::vector<UIElementInfo> recognizeElements(const std::shared_ptr<const RGBAImage>& picture, Size pointSize,
                                                 bool promptCheck, const std::vector<std::string>& languages);
    // The newest of the kept prompt-check readings that reads the same as
    // `picture` at `pointSize` would; else nothing.
    std::shared_ptr<PromptReading> sharedReading(const std::shared_ptr<const RGBAImage>& picture,
                                                 Size pointSize) const;
    // A new prompt-check reading of the picture, kept in place of the oldest.
    std::shared_ptr<PromptReading> newReading(std::shared_ptr<const RGBAImage> picture, Size pointSize);
    // Runs the reading on the prompt queue's thread, calls `ended`, then
    // tells the reading's waiters.
    void read(PromptReading& reading, const std::function<void()>& ended);
    void promptCheckEnded();

    // Each helper is used only on its own queue, which the queues' end
    // waits for: the helpers, the counters and the readings outlive the
    // queues.
    std::unique_ptr<OCRHelper> readingHelper_;
    std::unique_ptr<OCRHelper> promptHelper_;
    Protected<int> promptChecksInFlight_{0};
    Protected<bool> preparing_{false};
    // The readings started last, newest first: those still running (two
    // checks and a prepared reading, usually) and the newest that ended.
    static constexpr std::size_t keptReadings = 4;
    Protected<std::deque<std::shared_ptr<PromptReading>>> promptReadings_;
    std::unique_ptr<DispatchQueue> readingQueue_;
    std::unique_ptr<DispatchQueue> promptQueue_;
};

// A recogniser for each device, made on its first reading: readings and
// prompt checks of different devices run side by side, each with its own
// helpers and bound, so a helper that hangs on one device's picture holds
// up that device's readings alone.
class DeviceTextRecognizers {
  public:
    // `executable`: the helper program of every device's recogniser.
    explicit DeviceTextRecognizers(std::optional<std::string> executable);
    ~DeviceTextRecognizers();
    DeviceTextRecognizers(const DeviceTextRecognizers&) = delete;
    DeviceTextRecognizers& operator=(const DeviceTextRecognizers&) = delete;

    // The device's recogniser, kept as long as this is.
    HelperTextRecognizer& of(const std::string& udid);

    // The process's, with the helper program found beside this build:
    // never destroyed, as its recognisers' queues may still be at work
    // while the program exits.
    static DeviceTextRecognizers& shared();

  private:
    const std::optional<std::string> executable_;
    Protected<std::map<std::string, std::unique_ptr<HelperTextRecognizer>>> recognizers_;
};

}  // namespace tolvane
