// Lists every extension installed in the default profile of the Chromium-family browsers, one
// informational finding each, so the user can review them beside the real detections. Judges nothing.
#pragma once

#include "AVCore/Inspectors/Inspector.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace avcore {

class BrowserExtensionInspector final : public Inspector {
public:
    static constexpr const char* threatName = "Info.BrowserExtension";
    static constexpr std::size_t maxJsonDepth = 64;

    explicit BrowserExtensionInspector(std::string homeFolder);

    std::string title() const override { return "Browser extensions"; }
    // The extensions of every existing root, root by root; at most 1,000 in all.
    std::vector<Finding> inspect() override;

    // The extension folders of Chrome, Brave, Edge, Vivaldi and Chromium below homeFolder, in this order,
    // those that exist only.
    static std::vector<std::filesystem::path> chromiumExtensionRoots(const std::filesystem::path& homeFolder);

    // The findings of one root, at most `limit`.
    static std::vector<Finding> scan(const std::filesystem::path& extensionsRoot, std::size_t limit);

    // The "name" of a manifest document when it is a string; none when the document is no object or
    // has no string name. notObject is set when the document is not a JSON object at all.
    static std::optional<std::string> manifestName(std::string_view manifest, bool& notObject);

private:
    std::string homeFolder_;
};

} // namespace avcore
