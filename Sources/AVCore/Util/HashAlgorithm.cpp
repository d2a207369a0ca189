/*
 * Converts digest algorithms to lower-case names and back, so that a name written by one function
 * is read by the other.
 */
#include "AVCore/Util/HashAlgorithm.hpp"

namespace avcore {

std::string_view rawValue(HashAlgorithm algorithm) {
    switch (algorithm) {
    case HashAlgorithm::md5:
        return "md5";
    case HashAlgorithm::sha1:
        return "sha1";
    case HashAlgorithm::sha256:
        return "sha256";
    }
    return "md5";
}

// The match is exact: "MD5" gives none.
std::optional<HashAlgorithm> hashAlgorithmFromRaw(std::string_view text) {
    if (text == "md5") return HashAlgorithm::md5;
    if (text == "sha1") return HashAlgorithm::sha1;
    if (text == "sha256") return HashAlgorithm::sha256;
    return std::nullopt;
}

} // namespace avcore
