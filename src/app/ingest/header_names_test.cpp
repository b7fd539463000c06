#include "app/ingest/header_names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kav::ingest {
namespace {

struct Case {
  std::string header, name;
};

TEST(NormalizeHeader, SynonymsAndCanonicalNames) {
  // Every key of the synonym table, and each canonical name on its own.
  const std::vector<Case> cases = {
      {"sno", "s_no"},
      {"serial_no", "s_no"},
      {"Serial Number", "s_no"},
      {"s_no", "s_no"},
      {"item_name", "medicine_name"},
      {"item_medicine_name", "medicine_name"},
      {"item_name_medicine_name", "medicine_name"},
      {"mediicne_name", "medicine_name"},
      {"medicines_name", "medicine_name"},
      {"medicine", "medicine_name"},
      {"name_of_medicine", "medicine_name"},
      {"medicine_name", "medicine_name"},
      {"manuf_date", "manufacturing_date"},
      {"manuf_dt", "manufacturing_date"},
      {"mfg_date", "manufacturing_date"},
      {"mfg_dt", "manufacturing_date"},
      {"manufacturing_date", "manufacturing_date"},
      {"issue_no", "issue_number"},
      {"voucher_number", "issue_number"},
      {"issue_number", "issue_number"},
      {"year_of_issue", "year"},
      {"fy_year", "year"},
      {"year", "year"},
      {"rate", "cost"},
      {"cost", "cost"},
      {"rate_unit", "rate_per_unit"},
      {"Rate per Unit", "rate_per_unit"},
      {"unit_rate", "rate_per_unit"},
      {"price_per_unit", "rate_per_unit"},
      {"received_qty", "received_quantity"},
      {"quantity_received", "received_quantity"},
      {"received_quantity", "received_quantity"},
      {"issued_qty", "issue_qty"},
      {"issue_quantity", "issue_qty"},
      {"issue_qty", "issue_qty"},
      {"batch_no", "batch_number"},
      {"batch", "batch_number"},
      {"batch_number", "batch_number"},
      {"supplier_name", "supplier"},
      {"name_of_supplier", "supplier"},
      {"supplier", "supplier"},
      {"manufacturer_name", "manufacturing_company"},
      {"manufacturer", "manufacturing_company"},
      {"company", "manufacturing_company"},
      {"manufacturing_company", "manufacturing_company"},
      {"qty", "quantity"},
      {"quantity_of_medicine", "quantity"},
      {"quantity", "quantity"},
      {"total_value", "value"},
      {"value", "value"},
      {"issue_dt", "issue_date"},
      {"date_of_issue", "issue_date"},
      {"issue_date", "issue_date"},
      {"date_of_issue_voucher", "issue_voucher_date"},
      {"voucher_date", "issue_voucher_date"},
      {"issue_voucher_date", "issue_voucher_date"},
      {"total_value_of_issue_voucher", "issue_voucher_total_value"},
      {"total_value_issue_voucher", "issue_voucher_total_value"},
      {"issue_voucher_total_value", "issue_voucher_total_value"},
      {"category", "category"},
      {"fiscal_year", "fiscal_year"},
      {"exp_date", "expiry_date"},
      {"expiry_date", "expiry_date"},
      {"quarter_of_the_year", "quarter"},
      {"during_which_quarter", "quarter"},
      {"quarter", "quarter"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_header(c.header), c.name) << c.header;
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
