/*
 * Turns a device frame and a list of picture jobs into RGBA images, and hashes layers, poses and
 * jobs by the fields their equality compares. parameters() flattens frame, layer and pose into
 * float vectors at fixed slots, so an index changed here has to change in the kernel too. The list
 * form of render() first allocates an image and builds a kernel for each accepted job, then lets
 * threads claim short runs of rows from one atomic counter, and joins them before handing the
 * images out. The single-picture form wraps it and turns a missing image into an exception.
 */
#include "frames/DeviceFrameRenderer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <new>
#include <system_error>
#include <thread>

#include "foundation/Hashing.h"
#include "foundation/QuarterTurns.h"
#include "foundation/TolvaneError.h"
#include "frames/GeometryHashing.h"
#include "foundation/ThreadStart.h"

namespace tolvane {
namespace {

using namespace geometryHashing;
using Side = DeviceModel::Side;

struct Material {
    float roughness;
    float diffuseShare;
    float specularScale;
};

Material material(DeviceModel::Finish finish) {
    switch (finish) {
        case DeviceModel::Finish::aluminum:
            return {0.32f, 0.35f, 1.0f};
        case DeviceModel::Finish::steel:
            return {0.08f, 0.10f, 1.15f};
        case DeviceModel::Finish::titanium:
            return {0.26f, 0.30f, 1.0f};
        case DeviceModel::Finish::polishedTitanium:
            return {0.12f, 0.20f, 1.10f};
    }
    // Reached only by a value that matches no case; it gets the same numbers as aluminum.
    return {0.32f, 0.35f, 1.0f};
}

// The casts are required: braces refuse to narrow a double variable to float.
std::array<float, 4> vec(double x, double y, double z, double w) {
    return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), static_cast<float>(w)};
}

std::array<float, 4> corners(const std::array<double, 4>& radii) {
    return vec(radii[0], radii[1], radii[2], radii[3]);
}

// A rectangle as centre and half size: x 2, y 4, width 10, height 20 becomes (7, 14, 5, 10).
std::array<float, 4> box(const Rect& rect) {
    const Rect r = rect.standardized();
    return vec(r.midX(), r.midY(), r.width() / 2, r.height() / 2);
}

// Both limits follow from the block's layout. Features take two vectors each from 12, so eight end
// at 27; buttons take two each from 28, so ten end at 47, just before the crown guard at 48.
// Raising either one would overwrite its neighbour.
constexpr int maxFeatures = 8;
constexpr int maxButtons = 10;
// Rows a thread takes at a time: few enough that the edges' rows, which
// cost more, spread over every thread.
constexpr int rowsPerTake = 4;

}  // namespace

std::size_t DeviceFrameRenderer::Layer::hashValue() const {
    std::size_t seed = 0;
    // The variant's index goes in first because All and Body have no fields and would otherwise
    // hash alike.
    hashCombine(seed, value.index());
    if (auto button = std::get_if<Button>(&value)) hashInto(seed, button->index);
    if (auto wall = std::get_if<Wall>(&value)) {
        hashPoint(seed, wall->start);
        hashPoint(seed, wall->end);
        hashDouble(seed, wall->depth);
    }
    return seed;
}

std::size_t DeviceFrameRenderer::Pose::hashValue() const {
    std::size_t seed = 0;
    hashInto(seed, rotation);
    hashPoint(seed, pivot);
    hashPoint(seed, eye);
    hashDouble(seed, eyeDistance);
    return seed;
}

std::size_t DeviceFrameRenderer::Job::hashValue() const {
    std::size_t seed = 0;
    hashInto(seed, layer);
    hashInto(seed, pixelWidth);
    hashInto(seed, pixelHeight);
    hashDouble(seed, pixelsPerMM);
    hashPoint(seed, origin);
    hashInto(seed, pose);
    return seed;
}

DeviceFrameRenderer& DeviceFrameRenderer::shared() {
    // Built on the first call, which C++ makes safe across threads. The renderer has no data
    // members, so callers share no state through it.
    static DeviceFrameRenderer renderer;
    return renderer;
}

std::array<float, 4> DeviceFrameRenderer::linear(std::uint32_t rgb) {
    const auto channel = [](std::uint32_t value) {
        const float c = static_cast<float>(value & 0xFF) / 255.0f;
        // The sRGB curve is linear near black (byte values up to 10) and a power above it. For
        // 0xFF8000, red gives 1, green (128, or 0.502) gives about 0.216 and blue gives 0.
        return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
    };
    return {channel(rgb >> 16), channel(rgb >> 8), channel(rgb), 0};
}

DeviceFrameParameters DeviceFrameRenderer::parameters(const DeviceFrame& frame, const Layer& layer,
                                                      std::int64_t pixelWidth, std::int64_t pixelHeight,
                                                      const std::optional<Pose>& pose, double pixelsPerMM,
                                                      Point origin) {
    // The block starts out all zero, so whatever is not written below reads as absent: no cutout,
    // no guard, no pose, no wall.
    DeviceFrameParameters P;
    const double bodyWidth = frame.bodySize.width, bodyHeight = frame.bodySize.height;
    // Three times the longer side: a body of 70 × 150 mm is seen from 450 mm. A wall without a
    // usable pose takes its eye distance from here as well.
    const double cameraDistance = 3 * std::max(bodyWidth, bodyHeight);
    P[0] = vec(static_cast<double>(pixelWidth), static_cast<double>(pixelHeight), pixelsPerMM,
               static_cast<double>(quarterTurnsModulo4(frame.turns)));
    P[1] = vec(origin.x, origin.y, bodyWidth / 2, bodyHeight / 2);
    P[2] = corners(frame.bodyCorners);
    P[3] = vec(frame.bodyExponent, frame.band, rawValue(frame.edge), cameraDistance);
    const Material m = material(frame.finish);
    P[4] = {m.roughness, m.diffuseShare, m.specularScale, 0};
    P[5] = box(frame.screen);
    P[6] = corners(frame.screenCorners);

    float cutoutKind = 0;
    if (auto island = std::get_if<DeviceFrame::Cutout::Island>(&frame.cutout.shape)) {
        cutoutKind = 1;
        P[8] = box(island->rect);
    } else if (auto notch = std::get_if<DeviceFrame::Cutout::Notch>(&frame.cutout.shape)) {
        cutoutKind = 2;
        P[9] = vec(notch->top, notch->width, notch->depth, 0);
    } else if (auto hole = std::get_if<DeviceFrame::Cutout::Hole>(&frame.cutout.shape)) {
        cutoutKind = 3;
        // A hole shares vector 8 with the island, but its third lane is a radius, half the smaller
        // side, and the fourth stays 0. The kind in P[7] tells the two readings apart.
        const Rect r = hole->rect.standardized();
        P[8] = vec(r.midX(), r.midY(), std::min(r.width(), r.height()) / 2, 0);
    }

    // Features past the eighth are dropped, and the clamped count goes into P[7] so that it
    // matches the vectors filled.
    const int features = static_cast<int>(std::min<std::size_t>(frame.features.size(), maxFeatures));
    for (int i = 0; i < features; ++i) {
        const auto& part = frame.features[static_cast<std::size_t>(i)];
        P[12 + 2 * i] = vec(static_cast<double>(part.kind), part.center.x, part.center.y, 0);
        P[13 + 2 * i] = vec(part.half.width, part.half.height, part.radius, 0);
    }
    // Only the Body layer hides the buttons. A Button layer still passes the whole list, because
    // its index refers to positions in that list.
    const bool bodyOnly = std::holds_alternative<Layer::Body>(layer.value);
    const int buttons =
        bodyOnly ? 0 : static_cast<int>(std::min<std::size_t>(frame.buttons.size(), maxButtons));
    for (int i = 0; i < buttons; ++i) {
        const auto& part = frame.buttons[static_cast<std::size_t>(i)];
        // Thickness is measured away from the body: along x for left and right, along y otherwise.
        // A half width of 1.5 on the left side gives 2 · 1.5 − 1 = 2 mm; a half width of 0.4 would
        // give −0.2 and is raised to 0.1.
        const bool sideways = part.side == Side::left || part.side == Side::right;
        // For a part built from a model this is the button's depth.
        const double thickness = std::max(0.1, 2 * (sideways ? part.half.width : part.half.height) - 1);
        P[28 + 2 * i] = vec(part.center.x, part.center.y, part.half.width, part.half.height);
        P[29 + 2 * i] = vec(part.radius, rawValue(part.side), thickness, static_cast<double>(part.kind));
    }
    P[7] = vec(frame.screenExponent, cutoutKind, features, buttons);

    const auto button = std::get_if<Layer::Button>(&layer.value);
    P[10] = linear(frame.bandColor);
    // linear() leaves the fourth lane at 0, so the colours can carry the button choice. The flag
    // in P[11] is needed because index 0 alone looks the same as no button.
    P[10][3] = button ? static_cast<float>(button->index) : 0;
    P[11] = linear(frame.frontColor);
    P[11][3] = button ? 1 : 0;

    if (frame.crownGuard) {
        const Rect guard = frame.crownGuard->standardized();
        P[48] = box(guard);
        // The 1 in the second lane marks the guard as present. The third lane is 35 % of its
        // smaller side: 1.4 mm for a guard of 4 × 20 mm.
        P[49] = vec(frame.crownGuardRadius, 1, 0.35 * std::min(guard.width(), guard.height()),
                    frame.crownGuardNotch ? 1 : 0);
        if (frame.crownGuardNotch) P[51] = box(*frame.crownGuardNotch);
    }
    P[50] = linear(frame.accentColor);

    const auto wall = std::get_if<Layer::Wall>(&layer.value);
    // A rotation that does not have nine values counts as no pose. A usable pose wins over the
    // wall's face-on default, whose rotation is the identity.
    std::optional<Pose> posed;
    if (pose && pose->rotation.size() == 9)
        posed = pose;
    else if (wall)
        // A wall is always seen in 3-D: face on, from the camera's distance.
        posed = Pose{{1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0}, {0, 0}, cameraDistance};
    if (posed) {
        const auto& r = posed->rotation;
        for (int row = 0; row < 3; ++row)
            P[52 + row] = vec(r[static_cast<std::size_t>(3 * row)], r[static_cast<std::size_t>(3 * row + 1)],
                              r[static_cast<std::size_t>(3 * row + 2)], 0);
        P[55] = vec(posed->pivot.x, posed->pivot.y, posed->eye.x, posed->eye.y);
        P[56][0] = static_cast<float>(posed->eyeDistance);
        // Lane 1 says that vectors 52 to 55 hold a pose, lane 2 that vector 57 holds a wall.
        P[56][1] = 1;
    }
    if (wall) {
        P[56][2] = 1;
        P[56][3] = static_cast<float>(wall->depth);
        P[57] = vec(wall->start.x, wall->start.y, wall->end.x, wall->end.y);
    }
    return P;
}

std::vector<std::shared_ptr<const RGBAImage>> DeviceFrameRenderer::render(
    const DeviceFrame& frame, const std::vector<Job>& jobs) const {
    struct Work {
        std::shared_ptr<RGBAImage> image;
        std::unique_ptr<DeviceFrameKernel> kernel;
    };
    // Sized once and indexed like the jobs, so results keep their order. Work and takes are
    // complete before the first thread starts and do not change shape afterwards, which lets the
    // threads read them without a lock.
    std::vector<Work> work(jobs.size());
    std::vector<std::pair<std::size_t, int>> takes;  // (job, first row)
    for (std::size_t k = 0; k < jobs.size(); ++k) {
        const Job& job = jobs[k];
        if (job.pixelWidth <= 0 || job.pixelHeight <= 0) continue;
        // Dividing avoids the overflow that multiplying two large sizes could cause. At height
        // 4000 the quotient is 15999, so a width of 16000 is refused. The sizes that pass also fit
        // the int casts below.
        if (job.pixelWidth > maxPixels / job.pixelHeight) continue;
        try {
            auto image = std::make_shared<RGBAImage>();
            image->width = static_cast<int>(job.pixelWidth);
            image->height = static_cast<int>(job.pixelHeight);
            image->pixels.resize(static_cast<std::size_t>(job.pixelWidth * job.pixelHeight) * 4);
            // Stored only after the pixels are allocated, so a failed allocation leaves the
            // pointer null and the job without a picture.
            work[k].image = std::move(image);
        } catch (const std::bad_alloc&) {
            continue;
        }
        work[k].kernel = std::make_unique<DeviceFrameKernel>(parameters(
            frame, job.layer, job.pixelWidth, job.pixelHeight, job.pose, job.pixelsPerMM, job.origin));
        // An image 10 rows high gives takes at 0, 4 and 8. The last one reaches past the bottom,
        // so the kernel has to leave rows outside the image alone.
        for (int row = 0; row < work[k].image->height; row += rowsPerTake) takes.emplace_back(k, row);
    }

    std::atomic<std::size_t> next{0};
    const auto run = [&] {
        // The increment hands each index to exactly one thread, so no two threads write the same
        // rows. Takes from all jobs form one list, so a small picture does not leave threads idle
        // while a large one is unfinished.
        for (std::size_t t = next++; t < takes.size(); t = next++) {
            const auto [k, row] = takes[t];
            work[k].kernel->renderRows(row, row + rowsPerTake, work[k].image->pixels.data());
        }
    };
    // Every job's rows go to one crew of at most eight threads, the caller's
    // among them; each takes a few rows at a time until none are left.
    const std::size_t threads =
        std::min<std::size_t>({std::max(1u, std::thread::hardware_concurrency()), 8, takes.size()});
    // With fewer helpers than asked for, the threads there are share the
    // rows all the same.
    std::vector<std::thread> helpers;
    for (std::size_t i = 1; i < threads; ++i)
        if (auto helper = startThread(run)) helpers.push_back(std::move(*helper));
    // The caller works too, so the pictures are finished even if no helper could start. The join
    // has to come before the images are moved out and before returning, since the helpers use this
    // function's locals by reference.
    run();
    for (auto& helper : helpers) helper.join();

    std::vector<std::shared_ptr<const RGBAImage>> images;
    images.reserve(work.size());
    // A skipped job contributes a null pointer at its own position.
    for (auto& item : work) images.push_back(std::move(item.image));
    return images;
}

std::shared_ptr<const RGBAImage> DeviceFrameRenderer::render(const DeviceFrame& frame, const Layer& layer,
                                                             std::int64_t pixelWidth,
                                                             std::int64_t pixelHeight, double pixelsPerMM,
                                                             Point origin) const {
    // One job always yields one entry, so front() is valid even when the picture is null.
    auto images = render(frame, {Job{layer, pixelWidth, pixelHeight, pixelsPerMM, origin}});
    if (!images.front()) throw TolvaneError("bad frame size");
    return images.front();
}

}  // namespace tolvane
