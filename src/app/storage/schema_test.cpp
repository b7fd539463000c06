#include "app/storage/schema.hpp"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <SQLiteCpp/Transaction.h>
#include <gtest/gtest.h>

#include "app/storage/db.hpp"
#include "fixtures/temp_run_dir.hpp"

namespace kav::storage {
namespace {

using kav::testing::TempRunDir;

// Reads the raw file past SQLite. A file that cannot be opened gives an empty string, not an
// error.
std::string file_bytes() {
  std::ifstream in(DB_PATH, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Bytes 24..27 of the header: bumped by every transaction that changes the file.
std::uint32_t change_counter() {
  const std::string b = file_bytes();
  // A file too short to hold the counter reads as 0, which the caller's ASSERT_GT then rejects.
  if (b.size() < 28) return 0;
  // The step through unsigned char keeps a byte of 0x80 or more from being sign-extended into the
  // higher bytes.
  auto u = [&](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(b[i])); };
  // The counter is big-endian: bytes 00 00 01 02 give 258.
  return u(24) << 24 | u(25) << 16 | u(26) << 8 | u(27);
}

std::vector<std::string> columns_of(const std::string& table) {
  std::vector<std::string> out;
  for (const Row& r : query("PRAGMA table_info(" + table + ")")) out.push_back(r.text("name"));
  return out;
}

struct ColumnInfo {
  std::string name, type;
  bool not_null;
  bool pk;
};
std::vector<ColumnInfo> info_of(const std::string& table) {
  std::vector<ColumnInfo> out;
  for (const Row& r : query("PRAGMA table_info(" + table + ")")) {
    out.push_back({r.text("name"), r.text("type"), r.integer("notnull") != 0, r.integer("pk") != 0});
  }
  return out;
}

// The item columns in the order upkeep appends them to a table. FIXED_DATA_COLUMNS holds the same
// names in another order, starting with s_no, so the two lists are not interchangeable in
// expectations.
const std::vector<std::string> kAlphabetical = {"batch_number",  "category",    "cost",
                                                "expiry_date",   "fiscal_year", "issue_date",
                                                "issue_number",  "issue_qty",   "manufacturing_date",
                                                "medicine_name", "quarter",     "rate_per_unit",
                                                "s_no",          "supplier"};

TEST(Schema, FreshFileGetsItsTablesItemColumnsAndLabels) {
  TempRunDir run;
  init_dynamic_schema();

  std::vector<std::string> tables;
  // Ordering by rowid lists the tables in the order they were created. The name filter leaves out
  // SQLite's own tables, such as the sqlite_sequence that AUTOINCREMENT brings.
  for (const Row& r : query("SELECT name FROM sqlite_master WHERE type = 'table' "
                            "AND name NOT LIKE 'sqlite_%' ORDER BY rowid")) {
    tables.push_back(r.text(0));
  }
  EXPECT_EQ(tables, (std::vector<std::string>{"pdf_records", "unified_columns", "ingestion_runs",
                                              "report_presets", "ingested_file_registry", "app_settings",
                                              "ingestion_outcome_runs", "ingestion_file_outcomes"}));
  // Only the automatic indexes of the text primary keys.
  for (const Row& r : query("SELECT name FROM sqlite_master WHERE type = 'index'")) {
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(r.text(0).rfind("sqlite_autoindex_", 0), 0u) << r.text(0);
  }

  std::vector<std::string> expected = {"id", "source_file", "source_page", "ingested_at"};
  expected.insert(expected.end(), kAlphabetical.begin(), kAlphabetical.end());
  EXPECT_EQ(columns_of("pdf_records"), expected);
  for (const auto& c : info_of("pdf_records")) {
    if (c.name == "id") {
      EXPECT_EQ(c.type, "INTEGER");
      EXPECT_TRUE(c.pk);
    } else if (c.name == "source_page") {
      EXPECT_EQ(c.type, "INTEGER");
      EXPECT_FALSE(c.not_null);
    } else {
      // Item columns are nullable text; among the TEXT columns only source_file and ingested_at
      // must be filled.
      EXPECT_EQ(c.type, "TEXT") << c.name;
      EXPECT_EQ(c.not_null, c.name == "source_file" || c.name == "ingested_at") << c.name;
    }
  }

  Rows labels = query("SELECT canonical_name, display_name FROM unified_columns");
  ASSERT_EQ(labels.size(), 14u);
  for (const Row& r : labels) {
    EXPECT_EQ(r.text(1), column_label(r.text(0))) << r.text(0);
    EXPECT_TRUE(is_fixed_column(r.text(0)));
  }

  // Constraints of the other tables, as the rest of the system relies on them.
  EXPECT_THROW(execute("INSERT INTO app_settings (key, value) VALUES ('k', NULL)"), SQLite::Exception);
  // The second insert repeats the key 'h' with another file name and source, so only the key can
  // make it fail.
  execute("INSERT INTO ingested_file_registry VALUES ('h', 'a.pdf', 't', 'folder')");
  EXPECT_THROW(execute("INSERT INTO ingested_file_registry VALUES ('h', 'b.pdf', 't', 'upload')"),
               SQLite::Exception);
  // metric_column may be NULL, here for a preset that counts.
  EXPECT_NO_THROW(
      execute("INSERT INTO report_presets (name, group_by_column, metric_column, "
              "aggregation, filters_json, created_at) VALUES ('p', 'supplier', NULL, "
              "'count', '{}', 't')"));
}

// Starts from an older table with two of the item columns and one foreign column. Existing columns
// must keep their places and values, and the twelve missing ones follow in alphabetical order.
TEST(Schema, MissingItemColumnsAreAddedAndOldRowsHoldNull) {
  TempRunDir run;
  execute(
      "CREATE TABLE pdf_records (id INTEGER PRIMARY KEY AUTOINCREMENT, source_file TEXT NOT NULL, "
      "source_page INTEGER, ingested_at TEXT NOT NULL, medicine_name TEXT, cost TEXT, "
      "legacy_notes TEXT)");
  execute(
      "INSERT INTO pdf_records (source_file, source_page, ingested_at, medicine_name, cost, "
      "legacy_notes) VALUES ('old.pdf', 1, '2024-01-01T00:00:00', 'Gauze', '10', 'n')");
  init_dynamic_schema();

  std::vector<std::string> expected = {"id",   "source_file", "source_page", "ingested_at", "medicine_name",
                                       "cost", "legacy_notes"};
  for (const auto& c : kAlphabetical) {
    if (c != "medicine_name" && c != "cost") expected.push_back(c);
  }
  EXPECT_EQ(columns_of("pdf_records"), expected);

  Rows rows = query("SELECT * FROM pdf_records");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].text("medicine_name"), "Gauze");
  EXPECT_EQ(rows[0].text("legacy_notes"), "n");
  for (const auto& c : kAlphabetical) {
    // These three hold values: two were stored with the row and the rate is filled by upkeep. The
    // other eleven must be NULL.
    if (c == "medicine_name" || c == "cost" || c == "rate_per_unit") continue;
    EXPECT_TRUE(rows[0].is_null(c)) << c;
  }
  EXPECT_EQ(rows[0].text("rate_per_unit"), "10");  // back-filled from the cost
}

TEST(Schema, UpkeepOnAnUpToDateFileWritesNothing) {
  TempRunDir run;
  init_dynamic_schema();
  // The NULL rate gives the next upkeep something to write, so the baseline below is taken only
  // after that run.
  execute(
      "INSERT INTO pdf_records (source_file, ingested_at, cost, rate_per_unit) "
      "VALUES ('a.pdf', 't', '5', NULL)");
  execute("INSERT INTO app_settings (key, value) VALUES ('institution_name', 'X')");
  init_dynamic_schema();  // back-fills the new row

  const std::uint32_t counter = change_counter();
  const std::string before = file_bytes();
  // A zero would mean that the file was not read, and the comparisons below would then prove
  // nothing.
  ASSERT_GT(counter, 0u);
  init_dynamic_schema();
  init_dynamic_schema();
  EXPECT_EQ(get_unified_columns().size(), 14u);
  EXPECT_EQ(change_counter(), counter);
  // Comparing all bytes also catches a change that leaves the counter as it was.
  EXPECT_EQ(file_bytes(), before);
}

// Every request runs the upkeep; on an up-to-date file it must only read, or concurrent
// requests queue on the write lock (and fail once a wait passes the busy time-out).
TEST(Schema, UpkeepOnAnUpToDateFileTakesNoWriteLock) {
  TempRunDir run;
  init_dynamic_schema();
  // The rate is already filled, so upkeep has no reason to write for this row.
  execute(
      "INSERT INTO pdf_records (source_file, ingested_at, cost, rate_per_unit) VALUES ('a.pdf', 't', '5', "
      "'5')");
  SQLite::Database writer(DB_PATH, SQLite::OPEN_READWRITE, 0);
  // IMMEDIATE takes the write lock at once, without waiting for a first write. It is held to the
  // end of the test, so any write attempted by the calls below would meet a locked database and
  // throw. `held` is destroyed before `writer`, which rolls the transaction back while its
  // connection is still open.
  SQLite::Transaction held(writer, SQLite::TransactionBehavior::IMMEDIATE);  // another writer at work
  EXPECT_NO_THROW(init_dynamic_schema());
  EXPECT_NO_THROW(ensure_required_columns());
  EXPECT_EQ(get_unified_columns().size(), 14u);
}

// Covers which rates count as blank and what they become. NULL, empty text and spaces alone are
// blank; a tab is not. A blank rate takes the cost exactly as stored, so "  " with " 80 " becomes
// " 80 ", while a blank cost never turns a NULL rate into empty text.
TEST(Schema, RateBackFillFromCost) {
  struct Case {
    const char* what;
    // nullopt stands for SQL NULL, kept apart from empty text both on the way in and in the
    // expected result.
    std::optional<std::string> rate, cost, expected;
  };
  const std::vector<Case> cases = {
      {"null rate takes the cost", std::nullopt, "125.50", "125.50"},
      {"blank rate takes the cost untrimmed", "  ", " 80 ", " 80 "},
      {"blank cost leaves an empty rate", "", "   ", ""},
      {"a rate stays", "12", "40", "12"},
      {"a tab is not blank", "\t", "40", "\t"},
      {"a rate after a space stays", " 7", "40", " 7"},
      {"null cost leaves a null rate", std::nullopt, std::nullopt, std::nullopt},
      {"empty cost leaves a null rate", std::nullopt, "", std::nullopt},
  };
  TempRunDir run;
  init_dynamic_schema();
  auto opt = [](const std::optional<std::string>& v) -> Value { return v ? Value{*v} : Value{nullptr}; };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // s_no carries the index of the case, so that each row can be found again after upkeep.
    execute(
        "INSERT INTO pdf_records (source_file, ingested_at, s_no, rate_per_unit, cost) "
        "VALUES ('f.pdf', 't', ?1, ?2, ?3)",
        {std::to_string(i), opt(cases[i].rate), opt(cases[i].cost)});
  }
  init_dynamic_schema();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Rows r = query("SELECT rate_per_unit, cost FROM pdf_records WHERE s_no = ?1", {std::to_string(i)});
    ASSERT_EQ(r.size(), 1u);
    const Case& c = cases[i];
    // NULL is checked by itself, so an empty string cannot pass for a missing value or the
    // reverse.
    if (c.expected) {
      EXPECT_FALSE(r[0].is_null(0)) << c.what;
      EXPECT_EQ(r[0].text(0), *c.expected) << c.what;
    } else {
      EXPECT_TRUE(r[0].is_null(0)) << c.what;
    }
    EXPECT_EQ(r[0].is_null(1), !c.cost.has_value()) << c.what;  // the cost is never touched
    if (c.cost) {
      EXPECT_EQ(r[0].text(1), *c.cost) << c.what;
    }
  }
}

// Older databases may hold binary values. Blank is what TRIM makes of the value, whatever its
// type: a binary rate that trims to nothing is blank too.
TEST(Schema, RateBackFillReadsEveryStoredTypeAsTrimDoes) {
  struct Case {
    const char* what;
    // Spliced into the INSERT instead of bound, so that X'..' is stored as a blob; a text column
    // does not convert blobs.
    const char* rate;  // SQL literal
    const char* expected_type;
    const char* expected_text;
  };
  const std::vector<Case> cases = {
      {"an empty binary rate takes the cost", "X''", "text", "40"},
      {"a binary rate of spaces takes the cost", "X'2020'", "text", "40"},
      {"a binary rate stays", "X'37'", "blob", "7"},
      {"a binary tab stays", "X'09'", "blob", "\t"},
  };
  TempRunDir run;
  init_dynamic_schema();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    execute(std::string("INSERT INTO pdf_records (source_file, ingested_at, s_no, rate_per_unit, cost) "
                        "VALUES ('f.pdf', 't', ?1, ") +
                cases[i].rate + ", '40')",
            {std::to_string(i)});
  }
  init_dynamic_schema();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // typeof tells a copied cost from a kept blob, which the text alone may not: X'37' must still
    // be a blob although it reads as "7".
    Rows r =
        query("SELECT typeof(rate_per_unit), CAST(rate_per_unit AS TEXT) FROM pdf_records WHERE s_no = ?1",
              {std::to_string(i)});
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].text(0), cases[i].expected_type) << cases[i].what;
    EXPECT_EQ(r[0].text(1), cases[i].expected_text) << cases[i].what;
  }
}

// A large table is looked through in row-id ranges: a blank rate in any range is found, the
// last row's included.
TEST(Schema, RateBackFillReachesEveryPartOfALargeTable) {
  constexpr int kRows = 210000;
  TempRunDir run;
  init_dynamic_schema();
  // Places the single blank rate in the first, a middle and the last row.
  for (const int blank_at : {1, kRows / 2, kRows}) {
    {
      // The inner block ends the transaction and lets go of the connection before upkeep runs.
      auto db = get_connection();
      // One transaction holds the delete and all inserts; otherwise each of the 210000 rows would
      // be committed on its own.
      SQLite::Transaction tx(*db, SQLite::TransactionBehavior::IMMEDIATE);
      // Deleting the rows does not restart the AUTOINCREMENT ids: the second round uses 210001 to
      // 420000. The search for blanks therefore also has to cope with ids that start far above 1.
      db->exec("DELETE FROM pdf_records");
      SQLite::Statement insert(*db,
                               "INSERT INTO pdf_records (source_file, ingested_at, rate_per_unit, cost) "
                               "VALUES ('f.pdf', 't', ?, '9')");
      for (int i = 1; i <= kRows; ++i) {
        // A statement that has run must be reset before it can be bound again.
        insert.reset();
        if (i == blank_at) {
          // bind with an index and no value binds NULL, the blank rate of this round.
          insert.bind(1);
        } else {
          insert.bind(1, "3");
        }
        insert.exec();
      }
      tx.commit();
    }
    init_dynamic_schema();
    // Exactly one row may show the cost; a higher count would mean that rates of '3' were
    // overwritten.
    EXPECT_EQ(query("SELECT COUNT(*) FROM pdf_records WHERE rate_per_unit = '9'")[0].integer(0), 1)
        << blank_at;
  }
}

TEST(Schema, HandEditedLabelIsRestored) {
  TempRunDir run;
  init_dynamic_schema();
  execute("UPDATE unified_columns SET display_name = 'Price' WHERE canonical_name = 'cost'");
  // A missing label row is repaired as well as an altered one, and the final count shows that
  // neither repair left a duplicate.
  execute("DELETE FROM unified_columns WHERE canonical_name = 'supplier'");
  init_dynamic_schema();
  EXPECT_EQ(query("SELECT display_name FROM unified_columns WHERE canonical_name = 'cost'")[0].text(0),
            "Cost");
  EXPECT_EQ(query("SELECT display_name FROM unified_columns WHERE canonical_name = 'supplier'")[0].text(0),
            "Supplier");
  EXPECT_EQ(query("SELECT COUNT(*) FROM unified_columns")[0].integer(0), 14);
}

TEST(Schema, ExistingDynamicColumnsAreOnlyItemColumnsInFixedOrder) {
  TempRunDir run;
  EXPECT_TRUE(get_existing_dynamic_columns().empty());  // no table (and no file) yet

  execute(
      "CREATE TABLE pdf_records (id INTEGER PRIMARY KEY AUTOINCREMENT, source_file TEXT NOT NULL, "
      "source_page INTEGER, ingested_at TEXT NOT NULL, supplier TEXT, raw_json TEXT, "
      "cost TEXT, unit TEXT, s_no TEXT)");
  // raw_json and unit are left out as no item columns, and the result does not follow the table,
  // where supplier comes first and s_no last.
  EXPECT_EQ(get_existing_dynamic_columns(), (std::vector<std::string>{"s_no", "supplier", "cost"}));

  init_dynamic_schema();
  const auto all = get_existing_dynamic_columns();
  EXPECT_EQ(all, (std::vector<std::string>(FIXED_DATA_COLUMNS.begin(), FIXED_DATA_COLUMNS.end())));
}

// SQLite compares column names without regard to ASCII case, so adding cost beside Cost would fail
// as a duplicate. Cost has to count as the item column, which leaves 4 + 14 columns and not one
// more.
TEST(Schema, LegacyColumnInOtherLetterCaseIsNotAddedTwice) {
  TempRunDir run;
  execute(
      "CREATE TABLE pdf_records (id INTEGER PRIMARY KEY AUTOINCREMENT, source_file TEXT NOT NULL, "
      "source_page INTEGER, ingested_at TEXT NOT NULL, Cost TEXT)");
  ASSERT_NO_THROW(init_dynamic_schema());
  EXPECT_EQ(get_existing_dynamic_columns().size(), 14u);
  EXPECT_EQ(columns_of("pdf_records").size(), 4u + 14u);
}

TEST(Schema, EnsureDynamicColumnsRefusesOtherNames) {
  TempRunDir run;
  init_dynamic_schema();
  // One bad name refuses the whole list, although cost is valid. Spliced into SQL, the second name
  // would end the statement and drop the table.
  EXPECT_THROW(ensure_dynamic_columns({"cost", "x\" TEXT); DROP TABLE pdf_records; --"}),
               std::invalid_argument);
  EXPECT_EQ(columns_of("pdf_records").size(), 18u);
}

TEST(Schema, IdentitiesAreNeverReusedAfterDeletingEverything) {
  TempRunDir run;
  init_dynamic_schema();
  // Uses up ids 1 to 3 in each table. AUTOINCREMENT remembers the highest id even when the table
  // is emptied, so the next row gets 4; a plain INTEGER PRIMARY KEY would start again at 1.
  for (int i = 0; i < 3; ++i) {
    execute("INSERT INTO pdf_records (source_file, ingested_at) VALUES ('a.pdf', 't')");
    execute(
        "INSERT INTO ingestion_runs (folder_path, files_count, rows_count, ingested_at) "
        "VALUES ('pdf_input', 1, 1, 't')");
    execute(
        "INSERT INTO report_presets (name, group_by_column, aggregation, filters_json, created_at) "
        "VALUES ('p', 'supplier', 'count', '{}', 't')");
  }
  for (const char* table : {"pdf_records", "ingestion_runs", "report_presets"}) {
    execute(std::string("DELETE FROM ") + table);
  }
  execute("INSERT INTO pdf_records (source_file, ingested_at) VALUES ('b.pdf', 't')");
  execute(
      "INSERT INTO ingestion_runs (folder_path, files_count, rows_count, ingested_at) "
      "VALUES ('pdf_input', 1, 1, 't')");
  execute(
      "INSERT INTO report_presets (name, group_by_column, aggregation, filters_json, created_at) "
      "VALUES ('p', 'supplier', 'count', '{}', 't')");
  EXPECT_EQ(query("SELECT id FROM pdf_records")[0].integer(0), 4);
  EXPECT_EQ(query("SELECT id FROM ingestion_runs")[0].integer(0), 4);
  EXPECT_EQ(query("SELECT id FROM report_presets")[0].integer(0), 4);
}

TEST(Schema, UnifiedColumnsListTheFourteenWithLabels) {
  TempRunDir run;
  // No upkeep call comes first: the function has to work on a file that does not exist yet.
  const auto cols = get_unified_columns();
  ASSERT_EQ(cols.size(), 14u);
  for (std::size_t i = 0; i < cols.size(); ++i) {
    EXPECT_EQ(cols[i].canonical, FIXED_DATA_COLUMNS[i]);
    EXPECT_EQ(cols[i].display, ALL_FIXED_COLUMNS[i].label);
    EXPECT_EQ(cols[i].raw_display, cols[i].display);
  }
  // A literal label, since the loop above would accept any text that changed in ALL_FIXED_COLUMNS
  // too.
  EXPECT_EQ(cols[1].display, "Item Name / Medicine Name");
  // It ran upkeep on the way.
  EXPECT_EQ(get_existing_dynamic_columns().size(), 14u);
}

TEST(Schema, UpkeepOnAFileThatIsNoDatabaseFails) {
  TempRunDir run;
  {
    // Filler without the SQLite header: the failure must surface and not end in a fresh database.
    std::ofstream out(DB_PATH, std::ios::binary);
    out << std::string(4096, 'x');
  }
  EXPECT_THROW(init_dynamic_schema(), SQLite::Exception);
}

}  // namespace
}  // namespace kav::storage
