#pragma once
// PDF reader: a document opened from a file or from bytes, read page by page into its text
// (reading order) and ruled tables within time and memory limits, telling damaged files from
// sound ones. Documents read on different threads at once; one Document belongs to one thread.
#include <filesystem>
#include <istream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "pdf/geometry.hpp"
#include "pdf/read_limits.hpp"

namespace kav::pdf {

// Any failure to open or read a document. what() is a short readable description.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A limit of the reader was reached: the time budget (TimeLimitError) or the memory budget
// (MemoryLimitError). Nothing was lost from the file; reading it stopped. With a budget shared
// by a run, the memory may have gone to the other documents, so a later read may succeed.
class LimitError : public Error {
 public:
  using Error::Error;
};
class TimeLimitError : public LimitError {
 public:
  using LimitError::LimitError;
};
class MemoryLimitError : public LimitError {
 public:
  using LimitError::LimitError;
};

using Cell = std::optional<std::string>;  // nothing = no text in the cell
using TableRow = std::vector<Cell>;       // left to right, one cell per grid column
using Table = std::vector<TableRow>;      // top to bottom

// Where a table stands on its page, in page space (origin top-left, y down): its box and
// the edges of its grid columns, the left edge of every column and then the right edge of
// the table (one more than the table has columns).
struct TablePlace {
  Rect box;
  std::vector<double> column_edges;
};

struct Page {
  int number = 0;                  // 1-based
  std::string text;                // lines separated by '\n'; each label followed by its value
  std::vector<Table> tables;       // in reading order (top to bottom, then left to right)
  std::vector<TablePlace> places;  // the place of each table, in the same order
};

struct PageLayout;  // pdf/table_finder.hpp: the tables of a page with their geometry

// The page as the reader laid it out: its size as displayed after its /Rotate and then the
// quarter turns the reader applied so that sideways text reads left to right. A layout's
// coordinates are points from the top-left corner of this turned page.
struct PageFrame {
  double width = 0, height = 0;  // after the turns
  int rotate = 0;                // the page's /Rotate: 0, 90, 180 or 270
  int quarter_turns = 0;         // anticlockwise, 0 to 3
};

// The page as a viewer shows it: after its /Rotate, before the reader's turns. Page images
// (Document::render_page_png) show it so.
struct PageSize {
  double width = 0, height = 0;  // points
};
PageSize displayed_size(const PageFrame& frame);
// Where a box of the layout (points from the top-left of the turned page) stands on the page
// as a viewer shows it (points from its top-left corner).
Rect displayed_box(const PageFrame& frame, const Rect& laid_out);

// The most pixels a page image holds: a page too large for it at the dpi asked is drawn at
// the highest dpi that fits.
inline constexpr long long kMaxRenderPixels = 16'000'000;

struct ImageSize {
  int width = 0, height = 0;  // pixels
};
// The size of the image render_page_png gives of the page of `frame` at `dpi` (at least
// 1 x 1, at most kMaxRenderPixels). Throws Error when `dpi` is not a finite number above 0.
ImageSize render_size(const PageFrame& frame, double dpi);

// Limits: the time budget runs from opening to the last read. Once it is spent, or once MuPDF
// failed for want of memory from the budget, the read under way and every later read throw
// Error ("reading the file took longer than 60 s", "the file needs more memory than the reader
// may use (2.0 GiB)"); the document may still be destroyed, which returns all its memory.
//
// Damage: damage() tells whether the reader lost content of the file, as far as it has looked:
// the page tree is checked at opening (no pages, fewer or more pages than declared, entries
// naming missing objects), every page read (read_page, read_geometry) is checked after its run
// (content errors MuPDF read past, its warnings of data ending early or objects missing, and
// whether the streams the page draws from reach their end marker). A page whose read throws is
// remembered as lost too ("page 3 of 12 cannot be read"). Read every page, then ask damage()
// for the complete picture. A file whose cross-reference table had to be rebuilt
// (was_repaired()) is not damaged when nothing was lost.
class Document {
 public:
  // Throws Error when the file is missing, unreadable or not a PDF, when it needs a password
  // and `password` is empty ("the PDF is protected by a password") or does not open it ("the
  // password does not open the PDF"), or when opening it takes longer or needs more memory
  // than `limits` allow. A file that opens without a password ignores `password`.
  static Document open_file(const std::filesystem::path& path, const ReadLimits& limits = {},
                            const std::string& password = {});
  // The same for bytes held in memory (the Document keeps its own copy).
  static Document open_memory(std::string bytes, const ReadLimits& limits = {},
                              const std::string& password = {});
  // The same for a readable stream, read from its current position to its end.
  static Document open_stream(std::istream& in, const ReadLimits& limits = {});

  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  // The pages the file declares.
  int page_count() const;
  // Reads page `index` (0-based). Throws Error on a page that cannot be read (remembered as
  // damage) and when the limits are reached.
  Page read_page(int index) const;
  // The same, also giving every table the finder found (one-row tables too) with its cells'
  // grid positions, spans and boxes, and the page's frame. For diagnostics.
  Page read_page(int index, PageLayout& layout, PageFrame& frame) const;
  // The characters and drawings of page `index` that its text and tables are built from
  // (page space, content turned upright), for diagnostics and tests. Throws Error as read_page.
  PageGeometry read_geometry(int index) const;
  // Page `index` drawn as a viewer shows it (after its /Rotate, without the reader's turns)
  // at `dpi` dots per inch, or less when the page would exceed kMaxRenderPixels: a PNG image,
  // RGB without alpha on white, of render_size(frame, dpi). Within the document's limits like
  // a read, with the same errors; a drawing they cut short throws, never giving part of the
  // page. Throws Error too for an index out of range and a dpi that is not a finite number
  // above 0. Leaves damage() and what the reads give as they are; MuPDF's warnings while
  // drawing count among warnings().
  std::string render_page_png(int index, double dpi) const;
  // What was lost so far, e.g. "the content of page 2 ends early; page 3 of 3 cannot be read"
  // (the file's findings first, then the pages' in page order; three named, then "and N more");
  // nothing when the file read sound.
  std::optional<std::string> damage() const;
  // Whether MuPDF had to rebuild the file's cross-reference table (broken offsets).
  bool was_repaired() const;
  // The warnings MuPDF reported while reading (the first few), and how many in all.
  std::vector<std::string> warnings() const;
  size_t warning_count() const;

 private:
  struct Impl;
  explicit Document(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kav::pdf
