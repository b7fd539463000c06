#pragma once
// First half of the table finder: the horizontal and vertical edges of a page, from its
// segments and rectangles, snapped into groups, joined, filtered, and closed where a table's
// outer rule is missing; and the crossings of those edges. Pure functions on plain arrays.
#include <cstddef>
#include <vector>

#include "pdf/geometry.hpp"
#include "pdf/table_finder.hpp"

namespace kav::pdf::finder {

// One axis-parallel piece before snapping: `pos` across the edge, [a, b] along it.
// A weak piece is only the side of a shading area: it may extend a drawn rule, never
// make an edge of its own.
struct Piece {
  double pos = 0, a = 0, b = 0;
  bool strong = true;
};

struct Edge {
  int group = 0;        // snap group
  double a = 0, b = 0;  // extent along the edge, a < b
};

// The joined edges of one orientation (horizontal: pos is y, extent along x).
// Groups are numbered in order of position; edges are sorted by (group, a) and the edges
// of one group are disjoint and further apart than the join tolerance.
struct EdgeSet {
  std::vector<double> pos;
  std::vector<Edge> edges;
  double at(const Edge& e) const { return pos[static_cast<std::size_t>(e.group)]; }
};

struct Crossing {
  int h = 0, v = 0;  // indices into the horizontal and vertical edges
};

// Union-find over 0..n-1.
class DisjointSets {
 public:
  explicit DisjointSets(std::size_t n);
  int find(int x);
  void unite(int a, int b);

 private:
  std::vector<int> parent_;
};

// Appends the horizontal and vertical pieces of every segment and rectangle of the page;
// the sides of shading are rules where they show as a boundary (see finder_fills.hpp).
void collect_pieces(const PageGeometry& page, const FinderOptions& options, std::vector<Piece>& horizontal,
                    std::vector<Piece>& vertical);

// Snaps the pieces into groups, joins each group's pieces, drops edges that hold no drawn
// rule and edges shorter than the minimum. Reorders `pieces`.
EdgeSet build_edges(std::vector<Piece>& pieces, const FinderOptions& options);

// Every pair of a horizontal and a vertical edge that meet within the intersection
// tolerance, by horizontal edge then position. False (and `out` incomplete) when there are
// more than options.max_crossings.
bool find_crossings(const EdgeSet& horizontal, const EdgeSet& vertical, const FinderOptions& options,
                    std::vector<Crossing>& out);

// Closes connected groups of edges whose verticals (horizontals) run on past the outermost
// horizontal (vertical) edge: at least two overhanging edges give a new edge at the median of
// their ends, across the group's extent. Returns true when edges were added.
bool close_open_boundaries(EdgeSet& horizontal, EdgeSet& vertical, const std::vector<Crossing>& crossings,
                           const FinderOptions& options);

}  // namespace kav::pdf::finder
