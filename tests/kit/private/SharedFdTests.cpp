#include "private/XpcValue.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace tolvane::priv {
namespace {

bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(SharedFd, TheDescriptorStaysOpenUntilTheLastHolderGoes) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[1]);
    {
        SharedFd first(fds[0]);
        EXPECT_TRUE(first.valid());
        EXPECT_TRUE(isOpen(fds[0]));
        auto value = XpcValue::fd(first);
        {
            SharedFd copy = first;
            EXPECT_EQ(copy.get(), fds[0]);
        }
        EXPECT_TRUE(isOpen(fds[0]));
        first = SharedFd();
        EXPECT_TRUE(isOpen(fds[0]));  // the value still holds it
        EXPECT_EQ(value.asFd()->get(), fds[0]);
    }
    EXPECT_FALSE(isOpen(fds[0]));
    EXPECT_FALSE(SharedFd(-1).valid());
}

}  // namespace
}  // namespace tolvane::priv
