#include "AVCore/Integration/CodeSigning.hpp"

namespace avcore {

std::string_view rawValue(SignatureStatus status) {
    switch (status) {
    case SignatureStatus::valid:
        return "valid";
    case SignatureStatus::unsignedCode:
        return "unsigned";
    case SignatureStatus::invalid:
        return "invalid";
    case SignatureStatus::error:
        break;
    }
    return "error";
}

SignatureStatus SystemCodeSignChecker::status(const std::string&) const {
    return SignatureStatus::error;
}

std::optional<std::string> SystemCodeSignChecker::teamIdentifier(const std::string&) const {
    return std::nullopt;
}

} // namespace avcore
