#include "app/ingest/header_names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kav::ingest {
namespace {

struct Case {
  std::string header, name;
};

TEST(NormalizeHeader, SynonymsGiveTheCanonicalName) {
  // One or two of each kind of synonym, the neighbours they must not be confused with, and
  // texts that are no synonym.
  const std::vector<Case> cases = {
      {"sno", "s_no"},  // abbreviations
      {"mfg_dt", "manufacturing_date"},
      {"qty", "quantity"},
      {"exp_date", "expiry_date"},
      {"Serial Number", "s_no"},           // spelt out
      {"mediicne_name", "medicine_name"},  // a misspelling seen on vouchers
      {"medicines_name", "medicine_name"},
      {"item_name_medicine_name", "medicine_name"},  // two headings in one cell
      {"name_of_medicine", "medicine_name"},         // other word order
      {"quantity_received", "received_quantity"},
      {"manufacturer", "manufacturing_company"},  // another word for it
      {"voucher_number", "issue_number"},
      {"rate", "cost"},                // the voucher's "rate" is the line's cost ...
      {"rate_unit", "rate_per_unit"},  // ... its rate per unit is this
      {"Rate per Unit", "rate_per_unit"},
      {"total_value", "value"},  // longer headings that begin alike are other columns
      {"total_value_of_issue_voucher", "issue_voucher_total_value"},
      {"date_of_issue", "issue_date"},
      {"date_of_issue_voucher", "issue_voucher_date"},
      {"issued_qty", "issue_qty"},
      {"received_qty", "received_quantity"},
      {"during_which_quarter", "quarter"},
      {"medicine_name", "medicine_name"},  // canonical names stay
      {"issue_qty", "issue_qty"},
      {"cost", "cost"},
      {"batch_no_2", "batch_no_2"},  // only a whole text is a synonym
      {"remarks", "remarks"},        // no synonym: the text itself
      {"sl_no", "sl_no"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_header(c.header), c.name) << c.header;
    EXPECT_EQ(normalize_header(c.name), c.name) << c.name;  // a canonical name names itself
  }
}

TEST(NormalizeHeader, CellTexts) {
  const std::vector<Case> cases = {
      {"S.No.", "s_no"},
      {"SNo", "s_no"},
      {"Item Name / Medicine Name", "medicine_name"},
      {"Batch No.", "batch_number"},
      {"Mfg. Dt.", "manufacturing_date"},
      {"Exp. Date", "expiry_date"},
      {"Issued Qty.", "issue_qty"},
      {"Rate/Unit", "rate_per_unit"},
      {"Rate", "cost"},
      {"Total Value of Issue Voucher", "issue_voucher_total_value"},
      {"Financial Year", "financial_year"},
      {"2024-25", "col_2024_25"},
      {"10 Days", "col_10_days"},
      {"-", ""},
      {"\u20B9", ""},
      {"", ""},
      {" \t\n ", ""},
      {"()..//", ""},
      {"\u0926\u0935\u093E", ""},  // nothing but non-ASCII letters
      {"ISSUE  QTY", "issue_qty"},
      {"Issue_Qty", "issue_qty"},
      {"Issue-Qty.", "issue_qty"},
      {"issue qty", "issue_qty"},
      {"Issue\nQty", "issue_qty"},
      {"__Issue__Qty__", "issue_qty"},
      {"(Cost)", "cost"},
      {"Cost:", "cost"},
      {"Sl. No.", "sl_no"},
      {"Expiry", "expiry"},
      {"Qty (\u20B9)", "quantity"},
      {"Caf\u00e9 Name", "caf_name"},
      {"\u212Aits", "kits"},  // KELVIN SIGN lower-cases to k
      {"\u00a0Batch\u3000No\u00a0", "batch_number"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_header(c.header), c.name) << c.header;
}

}  // namespace
}  // namespace kav::ingest
