// kav-tables FILE.pdf...: shows, per page as JSON, what ingestion sees in a voucher: the page
// text, the cleaned tables, the page context (after carry-over from earlier pages) and the
// records with whether each is an item row, so that a user can see why a voucher gives the
// rows it gives.
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "app/ingest/extraction.hpp"
#include "app/ingest/mapping.hpp"
#include "app/pdf_folders/base_name.hpp"
#include "pdf/document.hpp"

namespace {

using Json = nlohmann::ordered_json;

Json page_json(const kav::ingest::PageExtraction& page) {
  Json tables = Json::array();
  for (const auto& table : page.tables) tables.push_back(table);
  Json records = Json::array();
  for (const auto& record : page.records) {
    Json values = Json::object();
    for (const auto& [name, value] : record.values.entries()) values[name] = value;
    const bool item = kav::ingest::is_primary_item_row(kav::ingest::map_row_to_fixed_columns(record.values));
    records.push_back(Json{{"source_file", record.source_file},
                           {"source_page", record.source_page},
                           {"item_row", item},
                           {"values", values}});
  }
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: kav-tables FILE.pdf...\n";
    return 2;
  }
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string path = argv[i];
    try {
      const kav::pdf::Document doc = kav::pdf::Document::open_file(path);
      kav::ingest::DocumentExtraction state(kav::pdf_folders::stored_name(path).value_or(path));
      Json pages = Json::array();
      for (int p = 0; p < doc.page_count(); ++p)
        pages.push_back(page_json(state.next_page(doc.read_page(p), p + 1)));
      const Json out{{"file", path}, {"pages", pages}};
      std::cout << out.dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
    } catch (const std::exception& e) {
      std::cout.flush();
      std::cerr << "kav-tables: " << path << ": " << e.what() << '\n';
      status = 1;
    }
  }
  return status;
}
