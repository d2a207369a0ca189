// The common base of the engine's error families. Each error says which family it belongs to and which
// case of that family's enumeration it is (value and name), so a boundary that turns any engine failure
// into one of its own catches this one type instead of every family.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace avcore {

enum class ErrorFamily {
    decode,           // json::DecodeError
    http,             // platform::HttpError
    sqlite,           // platform::SqliteError
    hashIndex,        // HashIndexError
    signatureStore,   // SignatureStoreError
    cvd,              // CVDError
    quarantine,       // QuarantineError
    definitionUpdate, // DefinitionUpdateError
    cdiff,            // CDIFFError
};

// The family's name as written in code: "decode", "http", "sqlite", ...
std::string_view familyName(ErrorFamily family);

class Error : public std::runtime_error {
public:
    ErrorFamily family() const { return family_; }
    // The case within the family: the value of its enumeration (the SQLite result code for sqlite).
    int caseValue() const { return caseValue_; }
    // The case's name as written in code ("sourceMissing", "rateLimited", ...).
    std::string_view caseName() const { return caseName_; }

protected:
    // caseName must live for the whole program (a literal or a static table).
    Error(ErrorFamily family, int caseValue, std::string_view caseName, const std::string& message)
        : std::runtime_error(message)
        , family_(family)
        , caseValue_(caseValue)
        , caseName_(caseName) {}

private:
    ErrorFamily family_;
    int caseValue_;
    std::string_view caseName_;
};

} // namespace avcore
