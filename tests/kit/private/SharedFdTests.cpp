// A descriptor shared by message values stays open while any of them holds
// it, and is closed once, when the last one goes.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "private/XpcValue.h"

using namespace tolvane::priv;

namespace {

bool descriptorOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

}  // namespace

TEST(SharedFd, OpenWhileAnyCopyHoldsIt) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    int fd = ends[1];
    {
        SharedFd first(fd);
        EXPECT_TRUE(descriptorOpen(fd));
        XpcValue carried;
        {
            SharedFd copy = first;
            carried = XpcValue::array({XpcValue::fd(copy)});
        }
        first = SharedFd();
        EXPECT_TRUE(descriptorOpen(fd));
        EXPECT_EQ((*carried.asArray())[0].asFd()->get(), fd);
    }
    EXPECT_FALSE(descriptorOpen(fd));
    EXPECT_FALSE(SharedFd(-1).valid());
}
