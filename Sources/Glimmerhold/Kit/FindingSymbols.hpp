// The symbols of the findings and inspection screens (a ladybug, a trash can, warning triangles, …),
// drawn on the same 24 × 24 grid as the others.
#pragma once

#include "Glimmerhold/Kit/SymbolRegistry.hpp"

namespace glimmerhold::Symbols {

Family findingSymbols();

} // namespace glimmerhold::Symbols
