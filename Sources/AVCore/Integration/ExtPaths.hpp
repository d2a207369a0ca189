// The system folder that the execution authoriser shares with the application, and its three files: the
// provisioned definitions store, the block-mode flag and the detection log. The root is passed in; the
// installed programs pass systemFolder.
#pragma once

#include <filesystem>
#include <string_view>

namespace avcore {

class ExtPaths {
public:
    static constexpr std::string_view systemFolder = "/var/lib/Castovane";

    explicit ExtPaths(std::filesystem::path root)
        : root_(std::move(root)) {}

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path definitions() const { return root_ / "Definitions"; }
    std::filesystem::path store() const { return definitions() / "signatures.sqlite"; }
    std::filesystem::path detectionsLog() const { return root_ / "realtime-detections.log"; }
    std::filesystem::path blockFlag() const { return root_ / "block.flag"; }

private:
    std::filesystem::path root_;
};

} // namespace avcore
