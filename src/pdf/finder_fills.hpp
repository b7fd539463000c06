#pragma once
// Edges from shading: where a filled rectangle meets a fill of clearly different colour or
// the unpainted page, that side shows as a boundary and is a rule (zebra stripes, cell
// blocks with white gaps between them). A fill that lies alone in one cell of the drawn
// rules (a highlight inside a cell) makes no rules; nor does a side on the page's edge or a
// fill of unknown colour. Pure functions on plain arrays.
#include <cstdint>
#include <vector>

#include "pdf/finder_edges.hpp"

namespace kav::pdf::finder {

// Whether two colours (0xRRGGBB) differ clearly to the eye.
bool clearly_different(std::uint32_t a, std::uint32_t b);

// Appends the sides of the page's fills that are not thin rules: strong pieces where the
// side is a boundary, weak pieces (which only extend rules) elsewhere. `horizontal` and
// `vertical` must hold the page's drawn rules so far: a fill inside one of their cells
// makes no rules.
void collect_fill_sides(const PageGeometry& page, const FinderOptions& options,
                        std::vector<Piece>& horizontal, std::vector<Piece>& vertical);

}  // namespace kav::pdf::finder
