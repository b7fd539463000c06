/*
 * Turns a command line into one indented JSON document per PDF, and keeps the messages about it
 * apart on the error stream. The arguments are parsed completely before a file is opened; the
 * files are then reported one after another, and the highest status is returned. Within a file the
 * pages go in ascending order through a single DocumentExtraction, because context found on one
 * page carries over to later ones. Damage and warnings are collected after the page loop, so that
 * they include what reading the pages brought to light.
 */
#include "tools/table_report.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/ingest/extraction.hpp"
#include "app/ingest/mapping.hpp"
#include "app/pdf_folders/base_name.hpp"
#include "app/platform/path_text.hpp"
#include "pdf/document.hpp"
#include "pdf/table_finder.hpp"

namespace kav::tools {

namespace {

using Json = nlohmann::ordered_json;

// The command-line test matches the first line word for word, and the status numbers repeat the
// constants in the header, so these must change together.
constexpr const char* kUsage =
    "usage: kav-tables [--cells] [--password PW] FILE.pdf...\n"
    "Shows, per page of each voucher as JSON, what ingestion reads from it: the page text,\n"
    "the cleaned tables, the page context and the records, each marked as an item row or not.\n"
    "  --cells          also every table found, with its box and each cell's grid position,\n"
    "                   row and column span, box and text (points from the top-left corner of\n"
    "                   the page as displayed and turned by the reader)\n"
    "  --password PW    the password of files that need one\n"
    "  --help           this help\n"
    "Exit status: 0 every file read soundly, 1 a file could not be read, 2 a file is damaged or\n"
    "has no pages (ingestion would store nothing of it), 64 a wrong command line.\n";

// One set of options holds for the whole run: the same password is tried on every file in the
// list.
struct Options {
  bool cells = false;
  std::string password;
  std::vector<std::string> files;
};

// A length in points, to a hundredth.
double points(double v) { return std::round(v * 100) / 100; }

Json box_json(const pdf::Rect& r) {
  // Rounded, so that a coordinate such as 321.8934 is shown as 321.89.
  return Json::array({points(r.x0), points(r.y0), points(r.x1), points(r.y1)});
}

Json layout_json(const pdf::PageLayout& layout, const pdf::PageFrame& frame) {
  Json tables = Json::array();
  for (const pdf::TableLayout& t : layout.tables) {
    Json cells = Json::array();
    for (const pdf::CellLayout& c : t.cells) {
      // A cell that spans several grid positions is listed once, at its top-left position. The
      // positions it covers have no entry, so a table can have fewer cells than rows times cols.
      cells.push_back(Json{{"row", c.row},
                           {"col", c.col},
                           {"row_span", c.row_span},
                           {"col_span", c.col_span},
                           {"box", box_json(c.box)},
                           {"text", c.text ? Json(*c.text) : Json(nullptr)}});
    }
    tables.push_back(Json{{"box", box_json(t.box)}, {"rows", t.rows}, {"cols", t.cols}, {"cells", cells}});
  }
  return Json{{"width", points(frame.width)},
              {"height", points(frame.height)},
              {"rotate", frame.rotate},
              {"turn", frame.quarter_turns},
              {"tables", tables}};
}

Json page_json(const ingest::PageExtraction& page) {
  Json tables = Json::array();
  for (const auto& table : page.tables) tables.push_back(table);
  Json records = Json::array();
  for (const auto& record : page.records) {
    Json values = Json::object();
    for (const auto& [name, value] : record.values.entries()) values[name] = value;
    // Asks the ingestion's own mapping and item test, so the mark agrees with what an ingestion
    // run decides. The values shown beside it are those before the mapping to fixed columns.
    const bool item = ingest::is_primary_item_row(ingest::map_row_to_fixed_columns(record.values));
    records.push_back(Json{{"source_file", record.source_file},
                           {"source_page", record.source_page},
                           {"item_row", item},
                           {"values", values}});
  }
  // Json is the ordered kind, so the keys are printed in the order written here. The inner braces
  // for the page context become an object because each element is a pair that starts with a
  // string.
  return Json{{"page", page.number},
              {"text", page.text},
              {"tables", tables},
              {"page_context",
               {{"issue_number", page.context.issue_number},
                {"issue_date", page.context.issue_date},
                {"quarter", page.context.quarter},
                {"category", page.context.category}}},
              {"records", records}};
}

// The options, or the message of a wrong command line (empty for --help).
std::optional<std::string> parse(std::span<const std::string> args, Options& o, bool& help) {
  // Parsing goes on after --help, so a wrong option next to it is still an error; help only lifts
  // the need for a file.
  bool options_end = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // An empty argument and a lone "-" are taken as file names too; "-" does not mean standard
    // input.
    if (options_end || a.empty() || a[0] != '-' || a == "-") {
      o.files.push_back(a);
    } else if (a == "--") {
      options_end = true;
    } else if (a == "--help" || a == "-h") {
      help = true;
    } else if (a == "--cells") {
      o.cells = true;
    } else if (a == "--password") {
      if (i + 1 == args.size()) return "--password needs a value";
      // Takes the next argument whatever it looks like, so a password may start with a dash. If
      // the option is given twice, the last one holds.
      o.password = args[++i];
    } else if (a.rfind("--password=", 0) == 0) {
      // 11 is the length of "--password=", so "--password=owner" gives "owner".
      o.password = a.substr(11);
    } else {
      return "unknown option " + a;
    }
  }
  if (!help && o.files.empty()) return "no file given";
  return std::nullopt;
}

// Reads one file; returns its exit status.
int report_file(const std::string& path, const Options& o, std::ostream& out, std::ostream& err) {
  // Optional, so that the document can be opened inside the try block and still be used after it.
  // If opening fails, no JSON is written for the file.
  std::optional<pdf::Document> doc;
  try {
    doc.emplace(pdf::Document::open_file(platform::path_from_utf8(path), {}, o.password));
  } catch (const std::exception& e) {
    err << "kav-tables: " << path << ": " << e.what() << '\n';
    return kExitUnreadable;
  }
  int status = kExitOk;
  // One state for the whole file, since it carries the page context forward. The path itself
  // serves as the name when no stored name can be derived from it.
  ingest::DocumentExtraction state(pdf_folders::stored_name(path).value_or(path));
  Json pages = Json::array();
  std::vector<std::string> failures;
  for (int p = 0; p < doc->page_count(); ++p) {
    try {
      pdf::PageLayout layout;
      pdf::PageFrame frame;
      // layout and frame are filled only by the call that takes them, so they may be used only
      // with --cells.
      const pdf::Page page = o.cells ? doc->read_page(p, layout, frame) : doc->read_page(p);
      Json j = page_json(state.next_page(page, p + 1));
      if (o.cells) j["layout"] = layout_json(layout, frame);
      pages.push_back(std::move(j));
    } catch (const pdf::LimitError& e) {
      // The pages read so far are still printed, but the page that hit the limit gets no entry.
      failures.push_back(e.what());  // every later page would fail alike
      status = kExitUnreadable;
      break;
    } catch (const std::exception& e) {
      pages.push_back(Json{{"page", p + 1}, {"error", e.what()}});
      // If the document already counts as damaged, the damage message and status below cover the
      // file, and the page's error appears only in the JSON.
      if (!doc->damage()) {  // not a loss of the file's content
        failures.push_back(e.what());
        status = kExitUnreadable;
      }
    }
  }
  std::optional<std::string> damage = doc->damage();
  if (!damage && doc->page_count() == 0) damage = "the file has no pages";
  Json file{{"file", path}, {"pages", pages}};
  if (damage) file["damage"] = *damage;
  // Indents by two and leaves non-ASCII text as UTF-8. Bytes that are not valid UTF-8 are
  // replaced, where the default handler would throw and lose the whole report.
  out << file.dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
  // Flushed first, so that on a shared terminal the JSON stands before the messages about it.
  out.flush();

  const std::vector<std::string> warnings = doc->warnings();
  for (const std::string& w : warnings) err << "kav-tables: " << path << ": warning: " << w << '\n';
  // The list may hold fewer warnings than were counted: with 20 kept out of 25, this adds "and 5
  // more warnings".
  if (doc->warning_count() > warnings.size())
    err << "kav-tables: " << path << ": and " << doc->warning_count() - warnings.size() << " more warnings\n";
  for (const std::string& f : failures) err << "kav-tables: " << path << ": " << f << '\n';
  if (damage) {
    err << "kav-tables: " << path << ": " << ingest::DamagedFileError(*damage).what()
        << " (ingestion stores nothing of it)\n";
    // Damage (2) outranks a page that could not be read (1).
    status = std::max(status, kExitDamaged);
  }
  return status;
}

}  // namespace

int run_kav_tables(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  Options options;
  bool help = false;
  if (const auto wrong = parse(args, options, help)) {
    err << "kav-tables: " << *wrong << "\n" << kUsage;
    return kExitUsage;
  }
  if (help) {
    out << kUsage;
    return kExitOk;
  }
  int status = kExitOk;
  // A file that fails does not stop the rest. Taking the maximum works because the statuses rise
  // with severity: 0, 2 and 1 give 2.
  for (const std::string& path : options.files)
    status = std::max(status, report_file(path, options, out, err));
  return status;
}

}  // namespace kav::tools
