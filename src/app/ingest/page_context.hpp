#pragma once
// The issue number, issue date, quarter and budget head that a voucher page states
// once in its running text (or in a small table). Pure function, thread-safe.
#include <string_view>
#include <vector>

#include "app/ingest/records.hpp"

namespace kav::ingest {

// Reads the four values from one page's text, falling back to the page's cleaned
// tables for the budget head; a value not found stays empty. Never fails.
PageContext extract_page_context_from_text(std::string_view page_text,
                                           const std::vector<CleanTable>& cleaned_tables);

}  // namespace kav::ingest
