#pragma once
// Where a flow run keeps what it produces: a folder of its own under the
// artifacts folder, holding the step images, the failure screenshot and the
// files tools write to relative output paths. No file operation here ever
// fails a step: when one fails, the path as it was is used.
#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace tolvane {

class FlowArtifacts {
public:
    // The folder of a new run of the flow named `flowName` under
    // `artifacts`: the name's slug, with "-2", "-3", … when this object gave
    // that name out before (folders already on disk are not consulted).
    // Nothing is created yet.
    std::filesystem::path runFolder(const std::filesystem::path& artifacts, const std::string& flowName);

    // The path to report for an image a call returned: a copy named
    // slug(name) + its extension ("jpg" without one) in the run's folder,
    // replacing what was there; the path unchanged without a folder or when
    // the copy fails.
    static std::string keepImage(const std::optional<std::filesystem::path>& folder, const std::string& path,
                                 const std::string& name);

    // A relative output path of a tool step: inside the run's folder when
    // there is one (its parent folder made, an older file removed unless the
    // value names a folder with a trailing "/"), else under the current
    // directory; "." and ".." resolved.
    static std::string outputPath(const std::optional<std::filesystem::path>& folder, const std::string& value);

    const std::set<std::string>& folderNames() const { return folderNames_; }

private:
    std::set<std::string> folderNames_;
};

}  // namespace tolvane
