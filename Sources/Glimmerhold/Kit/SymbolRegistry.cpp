/*
 * Gathers the families' tables into one hash at construction; lookups after that only read it.
 */
#include "Glimmerhold/Kit/SymbolRegistry.hpp"

#include <algorithm>
#include <string>

namespace glimmerhold::Symbols {

RegistryError::RegistryError(RegistryFault fault, std::string_view name)
    : std::runtime_error("symbol \"" + std::string(name) + "\" is drawn by two tables")
    , fault_(fault) {}

Registry::Registry(std::initializer_list<Family> families) {
    for (const Family& family : families)
        for (const Entry& entry : family) {
            const QString name = QString::fromUtf8(entry.name.data(), qsizetype(entry.name.size()));
            // Checked before inserting, because QHash::insert would silently replace the earlier
            // painter. A throw here means no registry comes into being.
            if (painters_.contains(name)) throw RegistryError(RegistryFault::duplicateName, entry.name);
            painters_.insert(name, entry.paint);
        }
}

Painter Registry::find(const QString& name) const {
    return painters_.value(name, nullptr);
}

QStringList Registry::names() const {
    QStringList result = painters_.keys();
    // QHash keeps no order, so the names are sorted to make the list repeatable.
    std::sort(result.begin(), result.end());
    return result;
}

} // namespace glimmerhold::Symbols
