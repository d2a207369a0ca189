// The symbols of the sidebar, the menu-bar icon and the shield's glyphs ("shield.lefthalf.filled",
// "gearshape.fill", "magnifyingglass", …), drawn on the same 24 × 24 grid as the others.
#pragma once

#include "Glimmerhold/Kit/SymbolRegistry.hpp"

namespace glimmerhold::Symbols {

Family navigationSymbols();

} // namespace glimmerhold::Symbols
