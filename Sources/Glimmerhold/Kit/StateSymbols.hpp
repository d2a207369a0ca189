// The symbols of the scan, history and vault screens (states, scan kinds and file actions), drawn on the
// same 24 × 24 grid as the others.
#pragma once

#include "Glimmerhold/Kit/SymbolRegistry.hpp"

namespace glimmerhold::Symbols {

Family stateSymbols();

} // namespace glimmerhold::Symbols
