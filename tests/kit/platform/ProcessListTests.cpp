#include "platform/ProcessList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <set>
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
    const auto processes = ProcessList::machine();

    auto listed = find(processes.all(), child.pid());
    ASSERT_TRUE(listed);
    EXPECT_EQ(*listed, (ProcessInfo{child.pid(), getpid(), static_cast<std::uint32_t>(getuid()), false,
                                    fs::canonical(program).string(), ::getpgid(child.pid()), false}));
    EXPECT_EQ(processes.process(child.pid()), listed);
    EXPECT_EQ(find(processes.ofUser(getuid()), child.pid()), listed);
    EXPECT_FALSE(find(processes.ofUser(getuid() + 4242), child.pid()));

    // The empty argument stays in its place.
    EXPECT_EQ(processes.arguments(child.pid()), arguments);
    auto environment = processes.environment(child.pid());
    ASSERT_TRUE(environment);
    EXPECT_NE(std::find(environment->begin(), environment->end(), "TOLVANE_PROCESS_MARK=" + mark),
              environment->end());
}

TEST_F(ProcessListTest, ShowsADebuggerAttachedAndForgetsAProcessThatEnded) {
    ChildProcess child(program, arguments, dir.path());
    const auto processes = ProcessList::machine();
    ASSERT_TRUE(testing::attachTracer(child.pid()));
    auto listed = find(processes.all(), child.pid());
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed->traced);

    child.signal(SIGKILL);
    ASSERT_TRUE(child.waitForEnd());
    EXPECT_FALSE(find(processes.all(), child.pid()));
    EXPECT_FALSE(processes.process(child.pid()));
    EXPECT_FALSE(processes.arguments(child.pid()));
    EXPECT_FALSE(processes.environment(child.pid()));
}

TEST(ProcessListStart, IsTheBootAndTheStartTicksOfTheProcess) {
    const auto processes = ProcessList::machine();
    const auto own = processes.start(getpid());
    ASSERT_TRUE(own);
    EXPECT_EQ(own->bootID + "\n", testing::readFile("/proc/sys/kernel/random/boot_id"));
    EXPECT_EQ(processes.bootID(), own->bootID);
    // Field 22 of the stat line, counted after the command name.
    const std::string stat = testing::readFile("/proc/self/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22; ++i) fields >> field;
    EXPECT_EQ(std::to_string(own->ticks), field);
    EXPECT_EQ(processes.start(getpid()), own);

    testing::TempDir output;
    ChildProcess child("/bin/true", {"true"}, output.path());
    ASSERT_TRUE(child.waitForEnd());
    EXPECT_FALSE(processes.start(child.pid()));
    EXPECT_FALSE(processes.start(0));
    EXPECT_FALSE(processes.start(-1));
}

// What a step of the wall clock does: the kernel moves its boot time, and
// with it every start time since 1970, but no process's boot or ticks.
TEST(ProcessListStart, StaysWhenTheBootTimeMovesAndDiffersInAnotherBoot) {
    testing::FakeProcFolder proc;
    const auto processes = proc.processes();
    proc.setProcess(4242, 250'050);  // 2500.5 s after boot at 100 ticks a second
    const auto start = processes.start(4242);
    ASSERT_TRUE(start);
    EXPECT_EQ(*start, (ProcessStart{"6b1d3c0e-2f4a-4e5b-9c8d-7a6f5e4d3c2b", 250'050}));
    const auto perSecond = static_cast<std::uint64_t>(sysconf(_SC_CLK_TCK));
    const auto sinceBoot = 250'050 / perSecond * 1'000'000 + 250'050 % perSecond * 1'000'000 / perSecond;
    EXPECT_EQ(processes.startTime(4242), 1'700'000'000'000'000 + sinceBoot);

    proc.setBootTime(1'700'000'000 - 3600);
    EXPECT_EQ(processes.start(4242), start);
    EXPECT_EQ(processes.startTime(4242), 1'700'000'000'000'000 - 3'600'000'000 + sinceBoot);

    proc.setBootID("0e9f8a7b-6c5d-4e3f-8a1b-2c3d4e5f6a7b");
    EXPECT_EQ(processes.start(4242), (ProcessStart{"0e9f8a7b-6c5d-4e3f-8a1b-2c3d4e5f6a7b", 250'050}));

    proc.setProcess(4242, 250'050, 'Z');  // ended, not reaped
    EXPECT_FALSE(processes.start(4242));
    EXPECT_FALSE(processes.startTime(4242));
    proc.removeProcess(4242);
    EXPECT_FALSE(processes.start(4242));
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

// The kernel's listeners, through its socket diagnostics for /proc itself
// and through the tables net/tcp and tcp6 for a folder laid out as /proc
// (here one whose tables are the kernel's own).
// What a stopped program's group still holds: its leader alone, a member
// that ended and waits to be reaped, and processes of other groups are no
// one still at work; a live member of the group is.
TEST(ProcessListGroups, OthersAreLiveMembersBesideTheLeader) {
    testing::FakeProcFolder proc;
    const auto processes = proc.processes();
    const auto me = static_cast<std::uint32_t>(getuid());
    proc.setStatus(500, 1, me);  // the leader of group 500
    proc.setStatus(600, 1, me);  // the leader of another group
    proc.setStatus(501, 500, me, 600);
    EXPECT_FALSE(processes.groupHasOthers(500));
    proc.setStatus(502, 500, me, 500, 'Z');
    EXPECT_FALSE(processes.groupHasOthers(500));
    proc.setStatus(503, 502, me + 1, 500);  // someone else's, reparented: still the group's
    EXPECT_TRUE(processes.groupHasOthers(500));
    EXPECT_TRUE(processes.groupHasOthers(600));
    EXPECT_FALSE(processes.groupHasOthers(503));
}

TEST(ProcessListSockets, ListeningSocketsAreListedWithTheProcessesHoldingThem) {
    TempDir tablesOnly;
    fs::create_directory_symlink("/proc/self/net", tablesOnly / "net");
    for (const auto& processes : {ProcessList(), ProcessList(tablesOnly.path())}) {
        SCOPED_TRACE(processes.root());
        for (const char* address : {"127.0.0.1", "0.0.0.0", "::1", "::"}) {
            SCOPED_TRACE(address);
            ListeningForTest listening(address);
            if (listening.fd < 0 && std::string(address).find(':') != std::string::npos) continue;  // no IPv6 here
            ASSERT_GE(listening.fd, 0);
            const auto sockets = processes.listeningSockets();
            ASSERT_TRUE(sockets);
            const ListeningSocket expected{address, listening.port, listening.inode()};
            EXPECT_NE(std::find(sockets->begin(), sockets->end(), expected), sockets->end());
            const auto held = ProcessList().socketInodes(::getpid());
            ASSERT_TRUE(held);
            EXPECT_NE(std::find(held->begin(), held->end(), listening.inode()), held->end());
        }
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
    for (const auto& processes : {ProcessList(), ProcessList(tablesOnly.path())}) {
        const auto sockets = processes.listeningSockets();
        ASSERT_TRUE(sockets);
        EXPECT_TRUE(std::none_of(sockets->begin(), sockets->end(),
                                 [&](const ListeningSocket& s) { return s.port == ntohs(from.sin_port); }));
    }
    ::close(client);

    EXPECT_EQ(ProcessList().socketInodes(0), std::nullopt);
    EXPECT_EQ(ProcessList().socketInodes(0x7ffffff0), std::nullopt) << "gone";
}

// A folder laid out as /proc: its processes, their marks, and the sockets
// they listen on. Who holds a port's listeners is one process of this user
// holding every one of them, and a scope hides the processes without its
// mark and what they hold.
TEST(ProcessListSockets, TheHolderOfAPortsListenersInAFolderLaidOutAsProc) {
    testing::FakeProcFolder proc;
    const auto me = static_cast<std::uint32_t>(::getuid());
    proc.setStatus(100, 1, me);
    proc.setEnvironment(100, {"HOME=/home/me", "MARK=ours"});
    proc.setStatus(200, 1, me);
    proc.setEnvironment(200, {"MARK=theirs"});
    proc.setStatus(300, 1, me + 1);
    proc.setEnvironment(300, {"MARK=ours"});
    proc.setStatus(400, 1, me);  // no environment to read: of no scope
    proc.addListener(100, 3, "127.0.0.1", 5554, 1001);
    proc.addListener(100, 4, "::1", 5554, 1002);
    proc.addListener(200, 3, "0.0.0.0", 5556, 2001);
    proc.addListener(200, 4, "::", 5558, 2002);
    proc.addListener(300, 5, "127.0.0.1", 5560, 3001, me + 1);
    proc.addListener(400, 6, "127.0.0.1", 5562, 4001);
    proc.addListener(100, 5, "127.0.0.1", 5564, 5001);  // 5564 is shared by two
    proc.addListener(200, 5, "::1", 5564, 5002);
    // A connection, which listens on nothing.
    std::ofstream(proc.root() / "net/tcp", std::ios::app)
        << "   9: 0100007F:15C0 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  1000        0 6001 1\n";

    const auto all = proc.processes();
    EXPECT_EQ(all.listeningSockets(), (std::vector<ListeningSocket>{{"127.0.0.1", 5554, 1001, 1000},
                                                                   {"0.0.0.0", 5556, 2001, 1000},
                                                                   {"127.0.0.1", 5560, 3001, me + 1},
                                                                   {"127.0.0.1", 5562, 4001, 1000},
                                                                   {"127.0.0.1", 5564, 5001, 1000},
                                                                   {"::1", 5554, 1002, 1000},
                                                                   {"::", 5558, 2002, 1000},
                                                                   {"::1", 5564, 5002, 1000}}));
    const auto ours = proc.processes(ProcessList::Scope{"MARK", "ours"});
    const auto pids = [](const std::optional<std::vector<ProcessInfo>>& list) {
        std::set<std::int32_t> found;
        for (const auto& process : list.value_or(std::vector<ProcessInfo>{})) found.insert(process.pid);
        return found;
    };
    EXPECT_EQ(pids(all.all()), (std::set<std::int32_t>{100, 200, 300, 400}));
    EXPECT_EQ(pids(ours.all()), (std::set<std::int32_t>{100, 300}));
    EXPECT_EQ(pids(ours.ofUser(me)), (std::set<std::int32_t>{100}));
    EXPECT_EQ(ours.listeningSockets(), (std::vector<ListeningSocket>{{"127.0.0.1", 5554, 1001, 1000},
                                                                    {"127.0.0.1", 5560, 3001, me + 1},
                                                                    {"127.0.0.1", 5564, 5001, 1000},
                                                                    {"::1", 5554, 1002, 1000}}));
    // Whose a listener is, whoever holds it, of those in scope.
    EXPECT_EQ(ours.listenerUser(5560), me + 1);
    EXPECT_EQ(all.listenerUser(5556), 1000u);
    EXPECT_EQ(ours.listenerUser(5556), std::nullopt);
    EXPECT_EQ(all.listenerUser(5570), std::nullopt);
    // A process named by its id is read in scope or not.
    EXPECT_EQ(ours.environment(200), (std::vector<std::string>{"MARK=theirs"}));

    struct Row {
        std::uint16_t port;
        std::set<std::string> addresses;
        std::optional<std::int32_t> holder, inScope;
    };
    const Row rows[] = {
        {5554, {}, 100, 100},
        {5554, {"::1"}, 100, 100},
        {5554, {"0.0.0.0"}, std::nullopt, std::nullopt},  // nobody listens there at that address
        {5556, {}, 200, std::nullopt},
        {5558, {"::", "::1"}, 200, std::nullopt},
        {5560, {}, std::nullopt, std::nullopt},  // another user's
        {5562, {}, 400, std::nullopt},
        {5564, {}, std::nullopt, std::nullopt},  // held by two, neither holds both
        {5564, {"127.0.0.1"}, 100, 100},
        {5566, {}, std::nullopt, std::nullopt},
        {0x15C0, {}, std::nullopt, std::nullopt},  // the connection's port
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.port);
        EXPECT_EQ(all.holderOfListener(row.port, row.addresses), row.holder);
        EXPECT_EQ(ours.holderOfListener(row.port, row.addresses), row.inScope);
    }
    EXPECT_EQ(all.listenersOn(5564), (std::vector<std::uint64_t>{5001, 5002}));
    EXPECT_EQ(ours.listenersOn(5556), (std::vector<std::uint64_t>{2001})) << "in scope or not";
    EXPECT_TRUE(all.holdsEvery(100, {1001, 1002}));
    EXPECT_FALSE(all.holdsEvery(100, {5001, 5002}));
    EXPECT_FALSE(all.holdsEvery(100, {}));

    // Nothing to list at all.
    testing::TempDir empty;
    EXPECT_EQ(ProcessList(empty.path()).listeningSockets(), std::nullopt);
    EXPECT_EQ(ProcessList(empty.path()).holderOfListener(5554), std::nullopt);
}

// A real child that listens on a loopback port the system picks, started
// with the environment entry given (none: without it); its port.
struct ListeningChild {
    TempDir folder;
    std::unique_ptr<ChildProcess> child;
    std::uint16_t port = 0;

    ListeningChild(const char* variable, const char* value, std::optional<std::uint16_t> shared = std::nullopt) {
        std::optional<ScopedEnv> marked;
        if (value)
            marked.emplace(variable, std::string(value));
        else
            marked.emplace(variable, nullptr);
        child = std::make_unique<ChildProcess>(
            testing::binPath("port-sharer"),
            std::vector<std::string>{"port-sharer", std::to_string(shared.value_or(0)), (folder / "record").string()},
            folder.path());
        EXPECT_TRUE(testing::waitUntil([&] { return child->standardOutput() == "listening\n" || child->waitForEnd(std::chrono::milliseconds(0)); },
                                       std::chrono::seconds(30)))
            << child->standardError();
        // Its port: that of the listener among its sockets.
        const ProcessList machine;
        const auto held = machine.socketInodes(child->pid()).value_or(std::vector<std::uint64_t>{});
        for (const auto& socket : machine.listeningSockets().value_or(std::vector<ListeningSocket>{}))
            if (std::find(held.begin(), held.end(), socket.inode) != held.end()) port = socket.port;
        EXPECT_NE(port, 0) << child->standardError();
    }
};

// On the real machine: a scope shows the processes that started with its
// mark, and this process, and what they listen on; a process started with
// another mark or none is out of sight, though a list without a scope sees
// it. The machine's list takes its scope from TOLVANE_PROCESS_SCOPE.
TEST_F(ProcessListTest, AScopeShowsOnlyTheProcessesThatStartedWithItsMark) {
    const char* variable = "TOLVANE_PROCESS_MARK";
    const ProcessList::Scope scope{variable, mark};
    const ProcessList scoped("/proc", scope), everyone;
    ListeningChild ours(variable, mark.c_str()), theirs(variable, (mark + "-other").c_str()),
        unmarked(variable, nullptr);
    ASSERT_TRUE(ours.port && theirs.port && unmarked.port);
    ListeningForTest own("127.0.0.1");
    ASSERT_GE(own.fd, 0);

    std::set<std::int32_t> seen;
    for (const auto& process : scoped.all().value_or(std::vector<ProcessInfo>{})) seen.insert(process.pid);
    EXPECT_TRUE(seen.contains(ours.child->pid()));
    EXPECT_TRUE(seen.contains(::getpid())) << "this process is in its own scope";
    EXPECT_FALSE(seen.contains(theirs.child->pid()));
    EXPECT_FALSE(seen.contains(unmarked.child->pid()));
    EXPECT_TRUE(find(scoped.ofUser(::getuid()), ours.child->pid()));
    EXPECT_FALSE(find(scoped.ofUser(::getuid()), theirs.child->pid()));

    EXPECT_EQ(scoped.holderOfListener(ours.port), ours.child->pid());
    EXPECT_EQ(scoped.holderOfListener(own.port), ::getpid());
    for (const auto* other : {&theirs, &unmarked}) {
        EXPECT_EQ(scoped.holderOfListener(other->port), std::nullopt);
        EXPECT_EQ(everyone.holderOfListener(other->port), other->child->pid());
        // Who holds them is not looked for here: a process known by its id is
        // checked against every listener there, in scope or not.
        const auto listeners = scoped.listenersOn(other->port);
        ASSERT_TRUE(listeners && !listeners->empty());
        EXPECT_EQ(listeners, everyone.listenersOn(other->port));
        EXPECT_TRUE(scoped.holdsEvery(other->child->pid(), *listeners));
        EXPECT_FALSE(scoped.holdsEvery(::getpid(), *listeners));
        const auto sockets = scoped.listeningSockets().value_or(std::vector<ListeningSocket>{});
        EXPECT_TRUE(std::none_of(sockets.begin(), sockets.end(),
                                 [&](const ListeningSocket& socket) { return socket.port == other->port; }));
    }
    // A second process of the scope on the same port: neither holds every listener there.
    {
        ListeningChild sharer(variable, mark.c_str(), ours.port);
        ASSERT_EQ(sharer.port, ours.port);
        EXPECT_EQ(scoped.holderOfListener(ours.port), std::nullopt);
    }

    {
        ScopedEnv named("TOLVANE_PROCESS_SCOPE", variable);
        EXPECT_EQ(ProcessList::machine().scope(), scope);
        EXPECT_EQ(ProcessList::machine().holderOfListener(theirs.port), std::nullopt);
        EXPECT_EQ(ProcessList::machine().holderOfListener(ours.port), ours.child->pid());
    }
    ScopedEnv unnamed("TOLVANE_PROCESS_SCOPE", nullptr);
    EXPECT_EQ(ProcessList::machine().scope(), std::nullopt);
    EXPECT_EQ(ProcessList::machine().holderOfListener(theirs.port), theirs.child->pid());
}

}  // namespace
}  // namespace tolvane

// A process's environment as names and values reads as the process's own
// getenv would: a name given twice is the first, an entry without "=" is
// no variable, an empty value is still one; a process that isn't there has
// none.
TEST(ProcessListVariables, AreTheFirstOfEachNameAsGetenvReadsThem) {
    tolvane::testing::FakeProcFolder folder;
    folder.setEnvironment(4242, {"HOME=/home/pat", "TOLVANE_CLI_DIR=/first", "NOT A VARIABLE",
                                 "TOLVANE_CLI_DIR=/second", "EMPTY=", "EQUALS=a=b"});
    const auto variables = folder.processes().variables(4242);
    ASSERT_TRUE(variables);
    EXPECT_EQ(*variables, (std::map<std::string, std::string>{{"HOME", "/home/pat"},
                                                              {"TOLVANE_CLI_DIR", "/first"},
                                                              {"EMPTY", ""},
                                                              {"EQUALS", "a=b"}}));
    EXPECT_FALSE(folder.processes().variables(4343));
}
