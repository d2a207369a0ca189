/*
 * Maps each error family to a string literal, so the returned view stays valid for the whole
 * program.
 */
#include "AVCore/Util/Error.hpp"

namespace avcore {

std::string_view familyName(ErrorFamily family) {
    switch (family) {
    case ErrorFamily::decode:
        return "decode";
    case ErrorFamily::http:
        return "http";
    case ErrorFamily::sqlite:
        return "sqlite";
    case ErrorFamily::hashIndex:
        return "hashIndex";
    case ErrorFamily::signatureStore:
        return "signatureStore";
    case ErrorFamily::cvd:
        return "cvd";
    case ErrorFamily::quarantine:
        return "quarantine";
    case ErrorFamily::definitionUpdate:
        return "definitionUpdate";
    case ErrorFamily::cdiff:
        return "cdiff";
    }
    // Reached only by a value outside the enumeration, such as one cast from an integer.
    return "unknown";
}

} // namespace avcore
