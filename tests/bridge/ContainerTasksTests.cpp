// App data containers through tb_device_task against the virtual iPhone,
// whose house_arrest serves each app's container from a folder of its home:
// the tests arrange that folder directly and judge the device's side by it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "DeviceTaskRun.h"
#include "MacStandIns.h"
#include "TestSupport.h"
#include "tolvane_bridge.h"

namespace tolvane::bridge {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::DeviceTaskPhone;
using testing::DeviceTaskRun;

constexpr const char* containerApp = "com.vantorel.tolvane.testapp";

// A file's content as a comparison shows it: itself when short, else its
// size and a digest.
std::string shownContent(const std::string& content) {
    if (content.size() <= 64) return content;
    return std::to_string(content.size()) + " bytes #" + std::to_string(std::hash<std::string>{}(content));
}

// Every file, folder and link under a folder, with each file's content and
// each link's target, so that a whole tree can be compared at once.
std::map<std::string, std::string> treeOf(const fs::path& root) {
    std::map<std::string, std::string> tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const auto relative = it->path().lexically_relative(root).string();
        if (it->is_symlink())
            tree[relative] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            tree[relative] = "/";
        else if (it->is_regular_file())
            tree[relative] = shownContent(tolvane::testing::readFile(it->path()));
        else
            tree[relative] = "special";
    }
    return tree;
}

void setModifiedTime(const fs::path& path, std::int64_t seconds, long nanoseconds) {
    timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::string patternText(std::size_t count, char seed) {
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>(seed + i * 7 % 251);
    return bytes;
}

// The virtual iPhone with the test app's container at hand.
class ContainerTasks : public ::testing::Test {
  protected:
    ContainerTasks() {
        const std::string answer = phone.phone.control(std::string("afc-container ") + containerApp);
        EXPECT_TRUE(answer.starts_with("ok ")) << answer;
        container = answer.substr(3);
    }

    Json request(const std::string& op, Json members = Json::object()) const {
        members["op"] = op;
        members["transport"] = 0;
        return members;
    }

    // Starts the task and waits for its end.
    std::string errorOf(const Json& task) {
        DeviceTaskRun run(phone.udid(), task);
        return run.error();
    }

    DeviceTaskPhone phone;
    fs::path container;
    tolvane::testing::TempDir local;
};

// A task whose callback does something the moment its first progress
// event arrives, on the task's own thread, before the task can go on: a
// cancel, or a change on the device. Nothing waits on timing.
class InterruptedTask {
  public:
    InterruptedTask(const std::string& udid, const Json& request,
                    std::function<void(std::uint64_t id)> atFirst)
        : atFirst_(std::move(atFirst)) {
        static std::atomic<std::uint64_t> next{(std::uint64_t(1) << 41) + 1};
        id_ = next++;
        EXPECT_EQ(tb_device_task(udid.c_str(), id_, request.dump().c_str(), this, &InterruptedTask::record),
                  0);
    }
    ~InterruptedTask() { (void)end(); }

    // The final event's JSON.
    Json end() {
        std::unique_lock lock(mutex_);
        EXPECT_TRUE(changed_.wait_for(lock, std::chrono::seconds(120), [&] { return ended_; }));
        return final_;
    }
    std::size_t progressEvents() {
        std::lock_guard lock(mutex_);
        return progress_;
    }

  private:
    static void record(void* self, std::uint64_t id, int kind, const char* text, const unsigned char*,
                       std::uint64_t) {
        auto* task = static_cast<InterruptedTask*>(self);
        if (kind == TB_TASK_PROGRESS) {
            bool first = false;
            {
                std::lock_guard lock(task->mutex_);
                first = task->progress_++ == 0;
            }
            if (first) task->atFirst_(id);
            return;
        }
        std::lock_guard lock(task->mutex_);
        task->final_ = Json::parse(text, nullptr, false);
        task->final_["kind"] = kind;
        task->ended_ = true;
        task->changed_.notify_all();
    }

    std::function<void(std::uint64_t)> atFirst_;
    std::uint64_t id_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t progress_ = 0;
    bool ended_ = false;
    Json final_;
};

TEST_F(ContainerTasks, AListingPutsFoldersFirstInByteOrderAndLeavesOutWhatCantBeRead) {
    tolvane::testing::writeFile(container / "Documents/a.txt", "12345");
    tolvane::testing::writeFile(container / "Documents/B.txt", "");
    fs::create_directory(container / "Documents/zeta");
    fs::create_directory(container / "Documents/Alpha");
    fs::create_symlink("a.txt", container / "Documents/link");
    ASSERT_EQ(::mkfifo((container / "Documents/pipe").c_str(), 0600), 0);
    // The device lists this name with U+FFFD in place of the bad byte, a
    // name it then can't find.
    tolvane::testing::writeFile(container / "Documents/bad\xff", "x");
    setModifiedTime(container / "Documents/a.txt", 1'700'000'000, 250'000'000);

    DeviceTaskRun run(phone.udid(),
                      request("container_list", {{"bundle_id", containerApp}, {"path", "/Documents/"}}));
    Json reply = run.reply();
    EXPECT_EQ(reply["path"], "/Documents");
    std::vector<std::string> order;
    for (const auto& entry : reply["entries"]) order.push_back(entry["name"]);
    EXPECT_EQ(order, (std::vector<std::string>{"Alpha", "zeta", "B.txt", "a.txt", "link", "pipe"}));
    const Json& file = reply["entries"][3];
    EXPECT_EQ(file["type"], "file");
    EXPECT_EQ(file["size"], 5);
    EXPECT_DOUBLE_EQ(file["modified"].get<double>(), 1'700'000'000.25);
    EXPECT_EQ(reply["entries"][0]["type"], "directory");
    EXPECT_EQ(reply["entries"][4]["type"], "link");
    EXPECT_EQ(reply["entries"][5]["type"], "special file");
    EXPECT_TRUE(run.progress().empty());

    // Without a path, with "/" or with ".", the root is listed.
    for (Json members :
         {Json{{"bundle_id", containerApp}}, Json{{"bundle_id", containerApp}, {"path", "/"}},
          Json{{"bundle_id", containerApp}, {"path", "."}}, Json{{"bundle_id", containerApp}, {"path", 7}}}) {
        SCOPED_TRACE(members.dump());
        DeviceTaskRun root(phone.udid(), request("container_list", members));
        Json listed = root.reply();
        EXPECT_EQ(listed["path"], "/");
        std::vector<std::string> names;
        for (const auto& entry : listed["entries"]) names.push_back(entry["name"]);
        EXPECT_EQ(names, (std::vector<std::string>{"Documents", "Library", "tmp"}));
    }
}

TEST_F(ContainerTasks, EachOperationRefusesWhatItCantDoWithItsOwnWords) {
    tolvane::testing::writeFile(container / "Documents/a.txt", "a");
    fs::create_symlink("Documents", container / "docs");
    tolvane::testing::writeFile(local / "taken.txt", "mine");
    tolvane::testing::writeFile(local / "source.txt", "s");
    fs::create_directory(local / "folder");
    const std::string taken = (local / "taken.txt").string();
    const std::string source = (local / "source.txt").string();
    const std::string folder = (local / "folder").string();
    const std::string missing = (local / "missing").string();

    struct Case {
        std::string op;
        Json members;
        std::string error;
    };
    const Case cases[] = {
        {"container_list", Json::object(), "missing 'bundle_id'"},
        {"container_list", {{"bundle_id", 5}}, "missing 'bundle_id'"},
        {"container_list", {{"bundle_id", containerApp}, {"path", ".."}}, "invalid path '..'"},
        {"container_list", {{"bundle_id", "com.example.absent"}}, "com.example.absent is not installed"},
        {"container_list",
         {{"bundle_id", containerApp}, {"path", "Documents/a.txt"}},
         "/Documents/a.txt is not a folder (file)"},
        {"container_list", {{"bundle_id", containerApp}, {"path", "docs"}}, "/docs is not a folder (link)"},
        {"container_list",
         {{"bundle_id", containerApp}, {"path", "nothing"}},
         "/nothing: Afc(ObjectNotFound)"},
        {"container_pull", {{"bundle_id", containerApp}}, "missing 'path'"},
        {"container_pull", {{"bundle_id", containerApp}, {"path", "/"}}, "invalid path '/'"},
        {"container_pull",
         {{"bundle_id", containerApp}, {"path", "Documents/a.txt"}},
         "missing 'destination'"},
        {"container_pull",
         {{"bundle_id", containerApp}, {"path", "Documents"}, {"destination", missing}},
         "/Documents is not a file (directory)"},
        {"container_pull",
         {{"bundle_id", containerApp}, {"path", "Documents/a.txt"}, {"destination", taken}},
         taken + ": not saved: an item with the same name is already there"},
        {"container_pull",
         {{"bundle_id", containerApp},
          {"path", "Documents/a.txt"},
          {"destination", missing + "/deeper/a.txt"}},
         "write " + missing + "/deeper/a.txt: No such file or directory (os error 2)"},
        {"container_push", {{"bundle_id", containerApp}, {"path", "a/../b"}}, "invalid path 'a/../b'"},
        {"container_push", {{"bundle_id", containerApp}, {"path", "x.txt"}}, "missing 'source'"},
        {"container_push",
         {{"bundle_id", containerApp}, {"path", "x.txt"}, {"source", folder}},
         folder + " is not a file"},
        {"container_push",
         {{"bundle_id", containerApp}, {"path", "x.txt"}, {"source", missing}},
         missing + " is not a file"},
        {"container_push",
         {{"bundle_id", containerApp}, {"path", "Documents"}, {"source", source}},
         "/Documents is a directory on the device, not a file"},
        {"container_push",
         {{"bundle_id", "com.example.absent"}, {"path", "x.txt"}, {"source", source}},
         "com.example.absent is not installed"},
        {"container_download", {{"bundle_id", containerApp}}, "missing 'destination'"},
        {"container_download",
         {{"bundle_id", containerApp}, {"destination", taken + "/inside"}},
         taken + "/inside: Not a directory (os error 20)"},
        {"container_replace", {{"bundle_id", containerApp}}, "missing 'source'"},
        {"container_replace", {{"bundle_id", containerApp}, {"source", source}}, source + " is not a folder"},
        {"container_replace", {{"source", folder}}, "missing 'bundle_id'"},
        {"container_replace",
         {{"bundle_id", "com.example.absent"}, {"source", folder}},
         "com.example.absent is not installed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.op + " " + c.members.dump());
        EXPECT_EQ(errorOf(request(c.op, c.members)), c.error);
    }
    EXPECT_EQ(tolvane::testing::readFile(local / "taken.txt"), "mine");
    EXPECT_FALSE(fs::exists(container / "x.txt"));
}

TEST_F(ContainerTasks, APullCopiesTheFileWithItsTimeAndAPushMakesItsFolders) {
    const std::string big = patternText(2 * 1024 * 1024 + 4097, 'a');
    tolvane::testing::writeFile(container / "Documents/big.bin", big);
    tolvane::testing::writeFile(container / "Documents/empty", "");
    setModifiedTime(container / "Documents/big.bin", 1'600'000'000, 987'654'321);

    const auto pulled = local / "big.bin";
    DeviceTaskRun pull(phone.udid(), request("container_pull", {{"bundle_id", containerApp},
                                                                {"path", "Documents//big.bin"},
                                                                {"destination", pulled.string()}}));
    EXPECT_EQ(pull.reply(), (Json{{"bytes", big.size()}, {"path", "/Documents/big.bin"}}));
    EXPECT_EQ(shownContent(tolvane::testing::readFile(pulled)), shownContent(big));
    struct stat info {};
    ASSERT_EQ(::stat(pulled.c_str(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, 1'600'000'000);
    EXPECT_EQ(info.st_mtim.tv_nsec, 987'000'000);
    EXPECT_EQ(tolvane::testing::modeOf(pulled), 0600u) << "what comes off a device is its owner's alone";
    auto progress = pull.progress();
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress[0]["path"], "/Documents/big.bin");
    EXPECT_EQ(progress[0]["files"], 0);

    DeviceTaskRun empty(phone.udid(),
                        request("container_pull", {{"bundle_id", containerApp},
                                                   {"path", "/Documents/empty"},
                                                   {"destination", (local / "empty").string()}}));
    EXPECT_EQ(empty.reply(), (Json{{"bytes", 0}, {"path", "/Documents/empty"}}));
    EXPECT_EQ(tolvane::testing::readFile(local / "empty"), "");

    // Pushed back under folders that don't exist yet, then over itself.
    DeviceTaskRun push(phone.udid(), request("container_push", {{"bundle_id", containerApp},
                                                                {"path", "Library/a/b/copy.bin"},
                                                                {"source", pulled.string()}}));
    EXPECT_EQ(push.reply(), (Json{{"bytes", big.size()}, {"path", "/Library/a/b/copy.bin"}}));
    EXPECT_EQ(shownContent(tolvane::testing::readFile(container / "Library/a/b/copy.bin")),
              shownContent(big));
    tolvane::testing::writeFile(local / "short.txt", "short");
    DeviceTaskRun over(phone.udid(), request("container_push", {{"bundle_id", containerApp},
                                                                {"path", "/Library/a/b/copy.bin"},
                                                                {"source", (local / "short.txt").string()}}));
    EXPECT_EQ(over.reply(), (Json{{"bytes", 5}, {"path", "/Library/a/b/copy.bin"}}));
    EXPECT_EQ(tolvane::testing::readFile(container / "Library/a/b/copy.bin"), "short");
}

TEST_F(ContainerTasks, ACancelledPullLeavesNoLocalFile) {
    tolvane::testing::writeFile(container / "Documents/big.bin", patternText(4 * 1024 * 1024, 'c'));
    const auto pulled = local / "big.bin";
    InterruptedTask pull(phone.udid(),
                         request("container_pull", {{"bundle_id", containerApp},
                                                    {"path", "/Documents/big.bin"},
                                                    {"destination", pulled.string()}}),
                         [](std::uint64_t id) { EXPECT_EQ(tb_device_task_cancel(id), 1); });
    Json end = pull.end();
    EXPECT_EQ(end["kind"], TB_TASK_FAILED);
    EXPECT_EQ(end["error"], "cancelled");
    EXPECT_FALSE(fs::exists(pulled));
}

TEST_F(ContainerTasks, ADownloadCopiesTheWholeContainerAndListsWhatItCouldntSave) {
    tolvane::testing::writeFile(container / "Documents/notes/a.txt", "alpha");
    tolvane::testing::writeFile(container / "Documents/b.txt", patternText(1024 * 1024 + 3, 'b'));
    tolvane::testing::writeFile(container / "Library/Preferences/app.plist", "<plist/>");
    fs::create_directories(container / "tmp/empty");
    // A link to a folder of the container, and links that climb out of it
    // or name a place of this computer.
    fs::create_symlink("../Library/Preferences", container / "Documents/prefs");
    fs::create_symlink("../../../../../../../root/.ssh", container / "Documents/climb");
    fs::create_symlink("/etc", container / "Documents/etc");
    ASSERT_EQ(::mkfifo((container / "Documents/pipe").c_str(), 0600), 0);
    tolvane::testing::writeFile(container / "Documents/bad\xff", "x");
    setModifiedTime(container / "Documents/notes/a.txt", 1'500'000'000, 0);

    // Already there locally: a file in place of one of the device's files.
    const auto destination = local / "out/AppData";
    tolvane::testing::writeFile(destination / "Library/Preferences/app.plist", "local");

    DeviceTaskRun run(phone.udid(), request("container_download", {{"bundle_id", containerApp},
                                                                   {"destination", destination.string()}}));
    Json reply = run.reply();
    const std::uint64_t bytes = 5 + 1024 * 1024 + 3;
    EXPECT_EQ(reply["files"], 2);
    EXPECT_EQ(reply["bytes"], bytes);
    EXPECT_EQ(reply["links"], 0) << "links are listed as not saved, never made";
    // Documents, Documents/notes and tmp, tmp/empty; Library was already there.
    EXPECT_EQ(reply["directories"], 4);
    std::vector<std::string> skipped = reply["skipped"];
    std::sort(skipped.begin(), skipped.end());
    EXPECT_EQ(skipped, (std::vector<std::string>{
                           "/Documents/bad\xef\xbf\xbd: Afc(ObjectNotFound)",
                           "/Documents/climb: not saved: a symbolic link to ../../../../../../../root/.ssh (links "
                           "aren't made on this computer)",
                           "/Documents/etc: not saved: a symbolic link to /etc (links aren't made on this computer)",
                           "/Documents/prefs: not saved: a symbolic link to ../Library/Preferences (links aren't "
                           "made on this computer)",
                           "/Library: not saved: an item with the same name is already there",
                       }))
        << reply.dump();

    auto tree = treeOf(destination);
    EXPECT_EQ(tree["Documents/notes/a.txt"], "alpha");
    EXPECT_EQ(tree["Documents/b.txt"], shownContent(patternText(1024 * 1024 + 3, 'b')));
    for (const auto* link : {"Documents/prefs", "Documents/climb", "Documents/etc"})
        EXPECT_FALSE(tree.contains(link)) << link;
    EXPECT_EQ(tree["tmp/empty"], "/");
    EXPECT_EQ(tree["Library/Preferences/app.plist"], "local");
    EXPECT_FALSE(tree.contains("Documents/pipe"));
    struct stat info {};
    ASSERT_EQ(::stat((destination / "Documents/notes/a.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, 1'500'000'000);
    // Only the user reads what came off the device.
    for (const auto* file : {"Documents/notes/a.txt", "Documents/b.txt"})
        EXPECT_EQ(tolvane::testing::modeOf(destination / file), 0600u) << file;
    for (const auto* folder : {"Documents", "Documents/notes", "tmp", "tmp/empty"})
        EXPECT_EQ(tolvane::testing::modeOf(destination / folder), 0700u) << folder;

    // The last progress event is the forced one with the final counts.
    auto progress = run.progress();
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), (Json{{"bytes", bytes}, {"files", 2}, {"path", ""}}));
    for (std::size_t i = 0; i + 1 < progress.size(); ++i) EXPECT_NE(progress[i]["path"], "");
}

TEST_F(ContainerTasks, AnEmptyContainerDownloadsAsItsThreeFoldersAndNothingElse) {
    const auto destination = local / "AppData";
    DeviceTaskRun run(phone.udid(), request("container_download", {{"bundle_id", containerApp},
                                                                   {"destination", destination.string()}}));
    EXPECT_EQ(
        run.reply(),
        (Json{{"bytes", 0}, {"directories", 3}, {"files", 0}, {"links", 0}, {"skipped", Json::array()}}));
    EXPECT_EQ(run.progress(), (std::vector<Json>{{{"bytes", 0}, {"files", 0}, {"path", ""}}}));
}

TEST_F(ContainerTasks, AReplaceSwapsInTheLocalFoldersAndLeavesOthersAlone) {
    tolvane::testing::writeFile(container / "Documents/old.txt", "old");
    tolvane::testing::writeFile(container / "Library/Caches/c.bin", "cache");
    tolvane::testing::writeFile(container / "tmp/t", "t");
    tolvane::testing::writeFile(container / "SystemData/keep", "keep");
    // What a replace killed midway left aside goes with the next one.
    tolvane::testing::writeFile(container / ".tolvane-replace-00000000000000aa/Documents/half", "half");

    const auto source = local / "source";
    tolvane::testing::writeFile(source / "Documents/new.txt", "new");
    tolvane::testing::writeFile(source / "Documents/deep/er/x.bin", patternText(1024 * 1024 + 10, 'x'));
    tolvane::testing::writeFile(source / "Documents/.DS_Store", "finder");
    fs::create_symlink("new.txt", source / "Documents/link");
    // Links to a file and a folder outside the package: what they point to
    // never goes to the device.
    tolvane::testing::writeFile(local / "secret/key", "secret");
    fs::create_symlink(local / "secret/key", source / "Documents/key");
    fs::create_directory_symlink(local / "secret", source / "Documents/secrets");
    ASSERT_EQ(::mkfifo((source / "Documents/pipe").c_str(), 0600), 0);
    tolvane::testing::writeFile(source / "Other/ignored", "not a replaced folder");

    DeviceTaskRun run(phone.udid(), request("container_replace",
                                            {{"bundle_id", containerApp}, {"source", source.string()}}));
    const std::uint64_t bytes = 3 + 1024 * 1024 + 10;
    EXPECT_EQ(
        run.reply(),
        (Json{{"bytes", bytes}, {"directories", 2}, {"files", 2}, {"links", 0}, {"skipped", Json::array()}}));
    auto tree = treeOf(container);
    EXPECT_EQ(tree, (std::map<std::string, std::string>{
                        {"Documents", "/"},
                        {"Documents/new.txt", "new"},
                        {"Documents/deep", "/"},
                        {"Documents/deep/er", "/"},
                        {"Documents/deep/er/x.bin", shownContent(patternText(1024 * 1024 + 10, 'x'))},
                        {"Library", "/"},
                        {"tmp", "/"},
                        {"SystemData", "/"},
                        {"SystemData/keep", "keep"},
                    }));
    // Progress names the files where they end up, and ends with the forced event.
    auto progress = run.progress();
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), (Json{{"bytes", bytes}, {"files", 2}, {"path", ""}}));
    for (const auto& event : progress)
        EXPECT_TRUE(event["path"] == "" || event["path"].get<std::string>().starts_with("/Documents/"))
            << event;
}

// A replace that stops before its upload is complete, cancelled or failed,
// leaves every old entry in place and nothing of its own behind.
TEST_F(ContainerTasks, AReplaceThatStopsDuringItsUploadLosesNothing) {
    tolvane::testing::writeFile(container / "Documents/old.txt", "old");
    tolvane::testing::writeFile(container / "Library/Preferences/p.plist", "prefs");
    const auto before = treeOf(container);

    const auto source = local / "source";
    tolvane::testing::writeFile(source / "Documents/one.bin", patternText(2 * 1024 * 1024, '1'));
    tolvane::testing::writeFile(source / "Documents/two.bin", patternText(10, '2'));
    tolvane::testing::writeFile(source / "Library/three.bin", patternText(10, '3'));

    struct Case {
        const char* how;
        std::function<void(std::uint64_t)> atFirstProgress;
        std::string errorStart;
    };
    const fs::path folder = container;
    const Case cases[] = {
        {"cancelled", [](std::uint64_t id) { EXPECT_EQ(tb_device_task_cancel(id), 1); }, "cancelled"},
        // The folder the upload goes into vanishes on the device.
        {"failed",
         [folder](std::uint64_t) {
             for (const auto& entry : fs::directory_iterator(folder))
                 if (entry.path().filename().string().starts_with(".")) fs::remove_all(entry.path());
         },
         "create /."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        InterruptedTask replace(
            phone.udid(),
            request("container_replace", {{"bundle_id", containerApp}, {"source", source.string()}}),
            c.atFirstProgress);
        Json end = replace.end();
        EXPECT_EQ(end["kind"], TB_TASK_FAILED);
        EXPECT_TRUE(end["error"].get<std::string>().starts_with(c.errorStart)) << end;
        EXPECT_EQ(treeOf(container), before);
    }
}

TEST_F(ContainerTasks, ACancelledDownloadKeepsWhatItWrote) {
    for (int i = 0; i < 4; ++i)
        tolvane::testing::writeFile(container / ("Documents/f" + std::to_string(i)),
                                    patternText(1024 * 1024 + 1, 'f'));
    const auto destination = local / "AppData";
    InterruptedTask download(
        phone.udid(),
        request("container_download", {{"bundle_id", containerApp}, {"destination", destination.string()}}),
        [](std::uint64_t id) { EXPECT_EQ(tb_device_task_cancel(id), 1); });
    Json end = download.end();
    EXPECT_EQ(end["kind"], TB_TASK_FAILED);
    EXPECT_EQ(end["error"], "cancelled");
    EXPECT_TRUE(fs::is_directory(destination / "Documents"));
}

TEST_F(ContainerTasks, ALockedDeviceFailsAsHouseArrest) {
    ASSERT_EQ(phone.phone.control("lock"), "ok");
    EXPECT_EQ(errorOf(request("container_list", {{"bundle_id", containerApp}})),
              "house_arrest: the device is locked");
}

// Without a usbmuxd link the container is reached through CoreDevice's
// tunnel, as house_arrest's shim listed by RSD.
TEST(ContainerTasksBehindTheTunnel, ListPullAndReplaceGoThroughTheShim) {
    tolvane::testing::MacStandIns mac;
    tolvane::testing::VirtualIPhone::Options options;
    options.network = mac.mac();
    DeviceTaskPhone phone(options);
    const std::string answer = phone.phone.control(std::string("afc-container ") + containerApp);
    ASSERT_TRUE(answer.starts_with("ok ")) << answer;
    const fs::path container = answer.substr(3);
    tolvane::testing::writeFile(container / "Documents/a.txt", "over the tunnel");
    tolvane::testing::TempDir local;

    DeviceTaskRun list(
        phone.udid(),
        Json{{"op", "container_list"}, {"transport", 2}, {"bundle_id", containerApp}, {"path", "Documents"}});
    Json listed = list.reply();
    ASSERT_EQ(listed["entries"].size(), 1u) << listed;
    EXPECT_EQ(listed["entries"][0]["name"], "a.txt");

    DeviceTaskRun pull(phone.udid(), Json{{"op", "container_pull"},
                                          {"transport", 2},
                                          {"bundle_id", containerApp},
                                          {"path", "Documents/a.txt"},
                                          {"destination", (local / "a.txt").string()}});
    EXPECT_EQ(pull.reply(), (Json{{"bytes", 15}, {"path", "/Documents/a.txt"}}));
    EXPECT_EQ(tolvane::testing::readFile(local / "a.txt"), "over the tunnel");

    tolvane::testing::writeFile(local / "source/Library/b.txt", "b");
    DeviceTaskRun replace(phone.udid(), Json{{"op", "container_replace"},
                                             {"transport", 2},
                                             {"bundle_id", containerApp},
                                             {"source", (local / "source").string()}});
    EXPECT_EQ(replace.reply()["files"], 1);
    EXPECT_EQ(treeOf(container),
              (std::map<std::string, std::string>{
                  {"Documents", "/"}, {"Library", "/"}, {"Library/b.txt", "b"}, {"tmp", "/"}}));
}

}  // namespace
}  // namespace tolvane::bridge
