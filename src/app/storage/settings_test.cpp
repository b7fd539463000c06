/*
 * Checks the settings functions on a fresh database per test, where init_dynamic_schema must run
 * first because the settings code does not create its table.
 */
#include "app/storage/settings.hpp"

#include <gtest/gtest.h>

#include "app/storage/db.hpp"
#include "app/storage/schema.hpp"
#include "fixtures/temp_run_dir.hpp"

namespace kav::storage {
namespace {

using kav::testing::TempRunDir;

TEST(Settings, NeverSavedDiffersFromSavedEmpty) {
  TempRunDir run;
  init_dynamic_schema();
  EXPECT_EQ(get_setting("fixed_pdf_folder"), std::nullopt);
  EXPECT_EQ(get_setting("fixed_pdf_folder", DEFAULT_PDF_FOLDER), "pdf_input");

  save_setting("fixed_pdf_folder", "");
  // The row now exists, so its empty text wins over the fallback.
  EXPECT_EQ(get_setting("fixed_pdf_folder", DEFAULT_PDF_FOLDER), "");
  EXPECT_EQ(get_setting("fixed_pdf_folder"), "");
}

TEST(Settings, SaveReplacesTheOneRowOfAKey) {
  TempRunDir run;
  init_dynamic_schema();
  save_setting("institution_name", "District Hospital");
  // The quotes in the value show that it is bound and not spliced into the SQL.
  save_setting("institution_name", "General Hospital, Ward 'B'");
  save_setting("other", "1");
  EXPECT_EQ(get_setting("institution_name", "fallback"), "General Hospital, Ward 'B'");
  EXPECT_EQ(get_setting("other"), "1");
  EXPECT_EQ(query("SELECT COUNT(*) FROM app_settings WHERE key = 'institution_name'")[0].integer(0), 1);
  // Keys are exact: no case folding, no trimming.
  EXPECT_EQ(get_setting("Institution_Name"), std::nullopt);
}

TEST(Settings, WithoutTablesTheFailureReachesTheCaller) {
  // Upkeep is left out on purpose: a missing table must throw and not look like a key without a
  // row.
  TempRunDir run;
  EXPECT_THROW(get_setting("institution_name"), SQLite::Exception);
  EXPECT_THROW(save_setting("institution_name", "x"), SQLite::Exception);
}

}  // namespace
}  // namespace kav::storage
