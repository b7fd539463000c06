#pragma once
// PDF reader: a document opened from a file or from bytes, read page by page into its
// text (reading order) and its ruled tables. Knows nothing of vouchers.
// Each Document has its own independent MuPDF context, so different documents can be
// read on different threads at once; one Document must not be used by two threads.
#include <filesystem>
#include <istream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "pdf/geometry.hpp"

namespace kav::pdf {

// Any failure to open or read a document. what() is a short readable description.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using Cell = std::optional<std::string>;  // nothing = no text in the cell
using TableRow = std::vector<Cell>;       // left to right, one cell per grid column
using Table = std::vector<TableRow>;      // top to bottom

struct Page {
  int number = 0;            // 1-based
  std::string text;          // lines separated by '\n'; each label followed by its value
  std::vector<Table> tables; // in reading order (top to bottom, then left to right)
};

class Document {
 public:
  // Throws Error when the file is missing, unreadable, not a PDF or needs a password.
  static Document open_file(const std::filesystem::path& path);
  // The same for bytes held in memory (the Document keeps its own copy).
  static Document open_memory(std::string bytes);
  // The same for a readable stream, read from its current position to its end.
  static Document open_stream(std::istream& in);

  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  int page_count() const;
  // Reads page `index` (0-based). Throws Error on a damaged page.
  Page read_page(int index) const;
  // The characters and drawings of page `index` that its text and tables are built from
  // (page space, content turned upright), for diagnostics and tests. Throws Error.
  PageGeometry read_geometry(int index) const;
  // The warnings MuPDF reported while reading (the first few), and how many in all.
  std::vector<std::string> warnings() const;
  size_t warning_count() const;

 private:
  struct Impl;
  explicit Document(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kav::pdf
