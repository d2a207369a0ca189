// The table behind symbol names: every family of symbols hands in its own table of name → painter, and the
// registry refuses a name handed in twice, so one name never has two drawings.
#pragma once

#include <QColor>
#include <QHash>
#include <QString>
#include <QStringList>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string_view>

class QPainter;

namespace glimmerhold::Symbols {

// Draws one symbol on the 24 × 24 grid the painter is scaled to, in color.
using Painter = void (*)(QPainter& painter, const QColor& color);

struct Entry {
    std::string_view name;
    Painter paint;
};

// One family's symbols, as its table lists them.
using Family = std::span<const Entry>;

enum class RegistryFault { duplicateName };

class RegistryError final : public std::runtime_error {
public:
    RegistryError(RegistryFault fault, std::string_view name);
    RegistryFault fault() const { return fault_; }

private:
    RegistryFault fault_;
};

class Registry {
public:
    // Gathers the families' tables; throws RegistryError (duplicateName) when a name comes twice.
    explicit Registry(std::initializer_list<Family> families);

    // The painter of name; none for a name no family draws.
    Painter find(const QString& name) const;
    bool contains(const QString& name) const { return find(name) != nullptr; }
    QStringList names() const;

private:
    QHash<QString, Painter> painters_;
};

} // namespace glimmerhold::Symbols
