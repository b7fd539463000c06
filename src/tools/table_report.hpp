#pragma once
// The kav-tables command: what ingestion reads from voucher files, as one JSON document per
// file on standard output, so that a user can see why a voucher gives the rows it gives.
//
//   kav-tables [--cells] [--password PW] FILE.pdf...
//   kav-tables --help
//
// Per page: the page text, the cleaned tables, the page context (after carry-over from
// earlier pages) and the records with whether each is an item row; a page that cannot be
// read gives its number and the error instead. With --cells, per page also "layout": the
// page's width and height in points as displayed (after its /Rotate, "rotate") and turned by
// the reader ("turn", quarter turns anticlockwise, so that sideways text reads left to
// right), and every table the finder found (one-row tables too) with its "box" and every
// cell's "row", "col", "row_span", "col_span", "box" and "text" (null when empty); a box is
// [left, top, right, bottom] in points from the top-left corner of that turned page.
//
// Standard error: the reader's warnings ("kav-tables: FILE: warning: ...") and what went
// wrong with a file. A file whose reading lost content (a cut file, a broken page tree,
// content errors), or that has no pages, is damaged as the ingestion runs judge it: the JSON
// then carries "damage", and ingestion would store nothing of the file.
#include <ostream>
#include <span>
#include <string>

namespace kav::tools {

// Exit statuses: the highest of the files' holds.
inline constexpr int kExitOk = 0;
inline constexpr int kExitUnreadable = 1;  // a file cannot be opened or read (not a PDF, password, limits)
inline constexpr int kExitDamaged = 2;     // a file is damaged or has no pages
inline constexpr int kExitUsage = 64;      // the command line is wrong

// Runs the command with `args` (without the program name).
int run_kav_tables(std::span<const std::string> args, std::ostream& out, std::ostream& err);

}  // namespace kav::tools
