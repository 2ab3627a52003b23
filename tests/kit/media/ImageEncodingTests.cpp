// PNG bytes from a device engine read back as pictures: whole pictures
// come back pixel for pixel, and anything else is refused without costing
// the memory its header claims.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "media/ImageEncoding.h"
#include "support/PNGBytes.h"

namespace tolvane {
namespace {

using tolvane::testing::claimingSize;
using tolvane::testing::pngOf;

TEST(DecodePNG, ReadsWholePicturesAndRefusesTheRest) {
    const auto png = pngOf(4, 3);
    auto cutShort = png;
    cutShort.resize(png.size() / 2);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        int width, height;  // 0: refused
    };
    const Case cases[] = {
        {"a whole picture", png, 4, 3},
        {"one pixel", pngOf(1, 1), 1, 1},
        {"cut short", cutShort, 0, 0},
        {"no bytes", {}, 0, 0},
        {"not a PNG", {'G', 'I', 'F', '8', '9', 'a'}, 0, 0},
        {"no width", claimingSize(png, 0, 3), 0, 0},
        {"wider than its data", claimingSize(png, 400, 3), 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto picture = ImageEncoding::decodePNG(c.bytes);
        if (c.width == 0) {
            EXPECT_EQ(picture, nullptr);
            continue;
        }
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(picture->width, c.width);
        EXPECT_EQ(picture->height, c.height);
        EXPECT_EQ(picture->pixels, std::vector<std::uint8_t>(4u * c.width * c.height, 0x7f));
    }
}

// Whether decodePNG refuses `bytes` with the process held to 512 MiB more
// address space than it has mapped, where taking gigabytes fails.
bool decodePNGRefusesWithinHeldMemory(const std::vector<std::uint8_t>& bytes) {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    rlimit held{};
    held.rlim_cur = held.rlim_max = pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) + (512u << 20);
    ::setrlimit(RLIMIT_AS, &held);
    try {
        return ImageEncoding::decodePNG(bytes) == nullptr;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

TEST(DecodePNG, AHeaderClaimingAHugePictureIsRefusedBeforeItsMemoryIsTaken) {
    // A few hundred bytes that claim 60000x60000 pixels must not set aside
    // the gigabytes that would take. In a fresh process, whose limit dies
    // with it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto huge = claimingSize(pngOf(1, 1), 60000, 60000);
    EXPECT_EXIT(std::exit(decodePNGRefusesWithinHeldMemory(huge) ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tolvane
