// Taking a diagnostics snapshot and writing it as one zip archive: the
// files go into a working folder of their own in the temporary directory,
// the folder is zipped to the destination, and the folder is removed on
// every path.
#include <zip.h>

#include <system_error>
#include <utility>

#include "appmodel/AppModel.h"
#include "appmodel/AppModelOnMain.h"
#include "devices/DeviceRecord.h"
#include "diagnostics/Diagnostics.h"
#include "foundation/MainQueue.h"
#include "foundation/OwnerOnlyFile.h"
#include "foundation/Paths.h"
#include "foundation/TolvaneError.h"
#include "foundation/Uuid.h"
#include "logging/Log.h"
#include "logging/RedactionList.h"
#include "logging/Redactor.h"
#include "registry/DeviceRegistry.h"

namespace tolvane::Diagnostics {

namespace fs = std::filesystem;

namespace {

constexpr const char* folderPrefix = "Tolvane-Diagnostics-";

void removeQuietly(const fs::path& folder) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

[[noreturn]] void zipFailed(const std::string& why) {
    throw TolvaneError("zip failed: " + why, std::nullopt, false);
}

// The folder as the archive's one top-level entry, with its files in it.
void zipFolder(const fs::path& folder, const std::vector<std::string>& names, const fs::path& archivePath) {
    int code = 0;
    zip_t* archive = zip_open(archivePath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        const std::string why = zip_error_strerror(&error);
        zip_error_fini(&error);
        zipFailed(why);
    }
    auto fail = [&] {
        const std::string why = zip_strerror(archive);
        zip_discard(archive);
        zipFailed(why);
    };
    const auto top = folder.filename().string();
    if (zip_dir_add(archive, top.c_str(), ZIP_FL_ENC_UTF_8) < 0) fail();
    for (const auto& name : names) {
        zip_source_t* source = zip_source_file(archive, (folder / name).c_str(), 0, 0);
        if (!source) fail();
        if (zip_file_add(archive, (top + "/" + name).c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
            zip_source_free(source);
            fail();
        }
    }
    if (zip_close(archive) != 0) fail();
}

// Every device the app knows, of every kind, by each text that names it,
// to its log tag. The log names no simulator by its name, but messages in
// the log and in the tool calls do ("… error: Desk Phone doesn't fold"),
// and a simulator's name is its user's as much as a phone's is.
RedactionList knownDevices(AppModel& model) {
    RedactionList list;
    for (const auto& device : model.registry()->allDevices())
        for (const auto& text : device.namingTexts()) list.add(text, device.logTag());
    return list;
}

}  // namespace

Snapshot snapshot(AppModel& model, bool includeSystem) {
    // One reading of the model, so the state files agree with each other.
    auto [files, devices] = onMain([&] { return std::make_pair(texts(model, model.now()), knownDevices(model)); });
    files["log.txt"] = Log::currentLaunch();
    if (auto previous = Log::previousLaunch()) files["log-previous.txt"] = std::move(*previous);
    if (includeSystem) files["system.txt"] = systemReport();
    Snapshot redacted;
    for (const auto& [name, text] : files) redacted.files[name] = Redactor::redact(devices.apply(text));
    return redacted;
}

void write(const Snapshot& snapshot, const fs::path& destination) {
    // The logs and the state of the user's devices are the user's alone:
    // the working folder, its files and the archive are nobody else's to
    // read, even for a moment, in a temporary directory others share.
    const auto folder = paths::temporary() / (folderPrefix + Uuid::random().string());
    makeUnsharedFolder(folder);
    std::vector<std::string> names;
    try {
        for (const auto& [name, text] : snapshot.files) {
            writeFileReplacing(folder / name, text, 0600);
            names.push_back(name);
        }
        // Zipped beside its files, where nobody else can look, then put in
        // place whole with the user's mode alone.
        const auto archive = folder / ".archive.zip";
        zipFolder(folder, names, archive);
        const auto bytes = paths::readContents(archive);
        if (!bytes) zipFailed("couldn't read the archive back");
        try {
            writeFileReplacing(destination, *bytes, 0600);
        } catch (const std::system_error& error) {
            // The archive goes in beside the destination first: it is that
            // folder that can't be written.
            auto where = destination.parent_path();
            if (where.empty()) where = ".";
            zipFailed("can't write in " + where.string() + " (" + error.code().message() +
                      "): name a file in a folder that exists and that you can write in");
        }
    } catch (...) {
        removeQuietly(folder);
        throw;
    }
    removeQuietly(folder);
}

std::function<void(const fs::path&)> writer(std::weak_ptr<AppModel> model) {
    return [model = std::move(model)](const fs::path& destination) {
        auto owner = onMain([&] { return model.lock(); });
        if (!owner) return;
        // The model is the main thread's to end: the hold taken here is
        // let go there.
        struct ReleaseOnMain {
            std::shared_ptr<AppModel>& held;
            ~ReleaseOnMain() { MainQueue::post([last = std::move(held)] {}); }
        } release{owner};
        write(snapshot(*owner, true), destination);
    };
}

}  // namespace tolvane::Diagnostics
