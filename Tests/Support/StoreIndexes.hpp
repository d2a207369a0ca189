// What tests look at in a definitions store's schema: the names of the indexes on hash_sig.
#pragma once

#include "AVCore/Platform/Sqlite.hpp"
#include "AVCore/Signatures/SignatureStore.hpp"

#include <set>
#include <string>

namespace avcore::testing {

inline std::set<std::string> hashIndexes(SignatureStore& store) {
    std::set<std::string> names;
    auto statement = store.database().prepare(
        "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'hash_sig';");
    while (statement.step() == platform::SqliteStatement::Step::row)
        names.insert(std::string(statement.columnText(0)));
    return names;
}

// Both indexes of a sound store: by digest and by source.
inline const std::set<std::string> bothHashIndexes = {"idx_hash", "idx_hash_sig_source"};

} // namespace avcore::testing
