// Which digest a hash signature or a stored row names, with its raw name ("md5", "sha1", "sha256"). Kept
// below the signature tables and the engine, which both speak of it.
#pragma once

#include <optional>
#include <string_view>

namespace avcore {

enum class HashAlgorithm { md5 = 0, sha1 = 1, sha256 = 2 };

std::string_view rawValue(HashAlgorithm algorithm);
std::optional<HashAlgorithm> hashAlgorithmFromRaw(std::string_view text);

} // namespace avcore
