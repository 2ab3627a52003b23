#include "platform/ProcessList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/Uuid.h"
#include "support/ChildProcess.h"
#include "support/FakeProcFolder.h"
#include "support/TestSupport.h"
#include "support/Tracer.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::ScopedEnv;
using testing::TempDir;

std::optional<ProcessInfo> find(const std::optional<std::vector<ProcessInfo>>& list, pid_t pid) {
    if (!list) return std::nullopt;
    auto it = std::find_if(list->begin(), list->end(), [&](const ProcessInfo& p) { return p.pid == pid; });
    if (it == list->end()) return std::nullopt;
    return *it;
}

// A real child run from a path of our own, with an argument and an
// environment entry no other process has.
class ProcessListTest : public ::testing::Test {
  protected:
    TempDir dir;
    const std::string mark = Uuid::random().string();
    ScopedEnv markEnv{"TOLVANE_PROCESS_MARK", mark};
    fs::path program = dir / "some folder/marked-child";
    std::vector<std::string> arguments{"marked-child", "--print", mark, "--print", "", "--sleep", "30"};

    void SetUp() override {
        fs::create_directories(program.parent_path());
        fs::copy_file(testing::binPath("shell-child"), program);
    }
};

TEST_F(ProcessListTest, SeesAChildWithItsParentPathArgumentsAndEnvironment) {
    ChildProcess child(program, arguments, dir.path());

    auto listed = find(ProcessList::all(), child.pid());
    ASSERT_TRUE(listed);
    EXPECT_EQ(*listed, (ProcessInfo{child.pid(), getpid(), static_cast<std::uint32_t>(getuid()), false,
                                    fs::canonical(program).string()}));
    EXPECT_EQ(find(ProcessList::ofUser(getuid()), child.pid()), listed);
    EXPECT_FALSE(find(ProcessList::ofUser(getuid() + 4242), child.pid()));

    // The empty argument stays in its place.
    EXPECT_EQ(ProcessList::arguments(child.pid()), arguments);
    auto environment = ProcessList::environment(child.pid());
    ASSERT_TRUE(environment);
    EXPECT_NE(std::find(environment->begin(), environment->end(), "TOLVANE_PROCESS_MARK=" + mark),
              environment->end());
}

TEST_F(ProcessListTest, ShowsADebuggerAttachedAndForgetsAProcessThatEnded) {
    ChildProcess child(program, arguments, dir.path());
    ASSERT_TRUE(testing::attachTracer(child.pid()));
    auto listed = find(ProcessList::all(), child.pid());
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed->traced);

    child.signal(SIGKILL);
    ASSERT_TRUE(child.waitForEnd());
    EXPECT_FALSE(find(ProcessList::all(), child.pid()));
    EXPECT_FALSE(ProcessList::arguments(child.pid()));
    EXPECT_FALSE(ProcessList::environment(child.pid()));
}

TEST(ProcessListStart, IsTheBootAndTheStartTicksOfTheProcess) {
    const auto own = ProcessList::start(getpid());
    ASSERT_TRUE(own);
    EXPECT_EQ(own->bootID + "\n", testing::readFile("/proc/sys/kernel/random/boot_id"));
    EXPECT_EQ(ProcessList::bootID(), own->bootID);
    // Field 22 of the stat line, counted after the command name.
    const std::string stat = testing::readFile("/proc/self/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22; ++i) fields >> field;
    EXPECT_EQ(std::to_string(own->ticks), field);
    EXPECT_EQ(ProcessList::start(getpid()), own);

    ChildProcess child("/bin/true", {"true"}, fs::temp_directory_path());
    ASSERT_TRUE(child.waitForEnd());
    EXPECT_FALSE(ProcessList::start(child.pid()));
    EXPECT_FALSE(ProcessList::start(0));
    EXPECT_FALSE(ProcessList::start(-1));
}

// What a step of the wall clock does: the kernel moves its boot time, and
// with it every start time since 1970, but no process's boot or ticks.
TEST(ProcessListStart, StaysWhenTheBootTimeMovesAndDiffersInAnotherBoot) {
    testing::FakeProcFolder proc;
    proc.setProcess(4242, 250'050);  // 2500.5 s after boot at 100 ticks a second
    const auto start = ProcessList::start(4242);
    ASSERT_TRUE(start);
    EXPECT_EQ(*start, (ProcessStart{"6b1d3c0e-2f4a-4e5b-9c8d-7a6f5e4d3c2b", 250'050}));
    const auto perSecond = static_cast<std::uint64_t>(sysconf(_SC_CLK_TCK));
    const auto sinceBoot = 250'050 / perSecond * 1'000'000 + 250'050 % perSecond * 1'000'000 / perSecond;
    EXPECT_EQ(ProcessList::startTime(4242), 1'700'000'000'000'000 + sinceBoot);

    proc.setBootTime(1'700'000'000 - 3600);
    EXPECT_EQ(ProcessList::start(4242), start);
    EXPECT_EQ(ProcessList::startTime(4242), 1'700'000'000'000'000 - 3'600'000'000 + sinceBoot);

    proc.setBootID("0e9f8a7b-6c5d-4e3f-8a1b-2c3d4e5f6a7b");
    EXPECT_EQ(ProcessList::start(4242), (ProcessStart{"0e9f8a7b-6c5d-4e3f-8a1b-2c3d4e5f6a7b", 250'050}));

    proc.setProcess(4242, 250'050, 'Z');  // ended, not reaped
    EXPECT_FALSE(ProcessList::start(4242));
    EXPECT_FALSE(ProcessList::startTime(4242));
    proc.removeProcess(4242);
    EXPECT_FALSE(ProcessList::start(4242));
}

}  // namespace
}  // namespace tolvane

namespace tolvane {
namespace {

// A socket listening on a loopback or wildcard address at a port the
// system picks; nothing when the machine has no such address.
struct ListeningForTest {
    int fd = -1;
    std::uint16_t port = 0;
    explicit ListeningForTest(const char* address) {
        const bool six = std::string(address).find(':') != std::string::npos;
        fd = ::socket(six ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_storage storage{};
        socklen_t length;
        if (six) {
            auto& a = reinterpret_cast<sockaddr_in6&>(storage);
            a.sin6_family = AF_INET6;
            ::inet_pton(AF_INET6, address, &a.sin6_addr);
            const int only = 1;
            ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
            length = sizeof a;
        } else {
            auto& a = reinterpret_cast<sockaddr_in&>(storage);
            a.sin_family = AF_INET;
            ::inet_pton(AF_INET, address, &a.sin_addr);
            length = sizeof a;
        }
        if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd, 1) != 0) {
            ::close(std::exchange(fd, -1));
            return;
        }
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length);
        port = ntohs(six ? reinterpret_cast<sockaddr_in6&>(storage).sin6_port
                         : reinterpret_cast<sockaddr_in&>(storage).sin_port);
    }
    ~ListeningForTest() {
        if (fd >= 0) ::close(fd);
    }
    std::uint64_t inode() const {
        struct stat st {};
        ::fstat(fd, &st);
        return st.st_ino;
    }
};

TEST(ProcessListSockets, ListeningSocketsAreListedWithTheProcessesHoldingThem) {
    for (const char* address : {"127.0.0.1", "0.0.0.0", "::1", "::"}) {
        SCOPED_TRACE(address);
        ListeningForTest listening(address);
        if (listening.fd < 0 && std::string(address).find(':') != std::string::npos) continue;  // no IPv6 here
        ASSERT_GE(listening.fd, 0);
        const auto sockets = ProcessList::listeningSockets();
        ASSERT_TRUE(sockets);
        const ListeningSocket expected{address, listening.port, listening.inode()};
        EXPECT_NE(std::find(sockets->begin(), sockets->end(), expected), sockets->end());
        const auto held = ProcessList::socketInodes(::getpid());
        ASSERT_TRUE(held);
        EXPECT_NE(std::find(held->begin(), held->end(), listening.inode()), held->end());
    }
    // A connected socket is no listening one.
    ListeningForTest server("127.0.0.1");
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(server.port);
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    sockaddr_in from{};
    socklen_t length = sizeof from;
    ::getsockname(client, reinterpret_cast<sockaddr*>(&from), &length);
    const auto sockets = ProcessList::listeningSockets();
    ASSERT_TRUE(sockets);
    EXPECT_TRUE(std::none_of(sockets->begin(), sockets->end(),
                             [&](const ListeningSocket& s) { return s.port == ntohs(from.sin_port); }));
    ::close(client);

    EXPECT_EQ(ProcessList::socketInodes(0), std::nullopt);
    EXPECT_EQ(ProcessList::socketInodes(0x7ffffff0), std::nullopt) << "gone";
}

}  // namespace
}  // namespace tolvane
