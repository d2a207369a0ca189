// The symbols of the dashboard, the real-time protection and settings screens and the update sheet
// ("sparkles", "xmark.shield.fill", "arrow.down.circle", …), drawn on the same 24 × 24 grid as the others.
#pragma once

#include "Glimmerhold/Kit/SymbolRegistry.hpp"

namespace glimmerhold::Symbols {

Family protectionSymbols();

} // namespace glimmerhold::Symbols
