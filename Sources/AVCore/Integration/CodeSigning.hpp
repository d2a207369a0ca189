// Whether an executable carries a valid code signature, and its team identifier. The inspectors and the
// static analyser take a CodeSignChecker by reference; this system has no code-signing service, so its
// own checker can create no static code object for any path and answers `error`.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace avcore {

enum class SignatureStatus {
    valid,        // the signature was checked and holds
    unsignedCode, // the executable carries no signature
    invalid,      // a signature is present but broken or tampered with
    error,        // the executable could not be examined at all
};

// "valid", "unsigned", "invalid", "error".
std::string_view rawValue(SignatureStatus status);

class CodeSignChecker {
public:
    virtual ~CodeSignChecker() = default;
    virtual SignatureStatus status(const std::string& path) const = 0;
    virtual std::optional<std::string> teamIdentifier(const std::string& path) const = 0;
};

// The checker of this machine: no code-signing service exists here, so every path is `error` and no
// path has a team identifier.
class SystemCodeSignChecker final : public CodeSignChecker {
public:
    SignatureStatus status(const std::string& path) const override;
    std::optional<std::string> teamIdentifier(const std::string& path) const override;
};

} // namespace avcore
