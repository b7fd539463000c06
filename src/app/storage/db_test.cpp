/*
 * Runs the database layer against real SQLite files. Statements go either straight through execute
 * and query or, where several must share a transaction or a setting, through one connection from
 * get_connection that is passed along. The checks follow a value from binding to storage and back
 * through Row, and look at file modes, failures and locks on the way. Tests that create table t do
 * so without IF NOT EXISTS, which works because each has a TempRunDir of its own, made before its
 * first statement.
 */
#include "app/storage/db.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <sys/stat.h>

#include <SQLiteCpp/Transaction.h>
#include <gtest/gtest.h>

#include "fixtures/file_modes.hpp"
#include "fixtures/temp_run_dir.hpp"

namespace kav::storage {
namespace {

using kav::testing::TempRunDir;

TEST(Db, ConnectionCreatesTheFileInTheRunDirectory) {
  TempRunDir run;
  EXPECT_FALSE(std::filesystem::exists(run.path() / DB_PATH));
  execute("CREATE TABLE t (a TEXT)");
  EXPECT_TRUE(std::filesystem::exists(run.path() / DB_PATH));
}

// Under the usual umask SQLite would make the database and its journals readable by every
// account of the computer.
TEST(Db, TheDatabaseAndItsJournalsAreTheUsersOnly) {
  TempRunDir run;
  // With this umask a file that SQLite creates by its own default ends up as 0644, so the 0600
  // expected below cannot come from the umask.
  kav::testing::ScopedUmask umask(022);
  execute("CREATE TABLE t (a TEXT)");
  EXPECT_EQ(kav::testing::mode_of(DB_PATH), 0600);
  for (const char* mode : {"DELETE", "WAL"}) {
    auto db = get_connection();
    // Set before the transaction begins, because SQLite cannot switch into or out of WAL inside
    // one.
    execute(*db, std::string("PRAGMA journal_mode = ") + mode);
    SQLite::Transaction tx(*db);
    execute(*db, "INSERT INTO t VALUES ('x')");
    const std::string journal = std::string(DB_PATH) + (std::string(mode) == "WAL" ? "-wal" : "-journal");
    // Read between the INSERT and the commit: in DELETE mode the journal exists only while the
    // transaction is writing, and the commit removes it.
    EXPECT_EQ(kav::testing::mode_of(journal), 0600) << journal;
    tx.commit();
  }
}

// A database that an older version left readable by others is narrowed when it is next
// opened, with the journal files that lie beside it; its content stays.
TEST(Db, AnOlderDatabaseReadableByOthersIsNarrowed) {
  TempRunDir run;
  kav::testing::ScopedUmask umask(022);
  execute("CREATE TABLE t (a TEXT)");
  execute("INSERT INTO t VALUES ('kept')");
  ::chmod(DB_PATH, 0644);
  { std::ofstream(std::string(DB_PATH) + "-shm"); }
  ::chmod((std::string(DB_PATH) + "-shm").c_str(), 0644);
  // Has to come before the two mode checks, since opening the database for this query is what
  // narrows both files.
  EXPECT_EQ(query("SELECT a FROM t")[0].text(0), "kept");
  EXPECT_EQ(kav::testing::mode_of(DB_PATH), 0600);
  EXPECT_EQ(kav::testing::mode_of(std::string(DB_PATH) + "-shm"), 0600);
}

TEST(Db, QueryRowsReadByNameAndPosition) {
  TempRunDir run;
  execute("CREATE TABLE t (id INTEGER, name TEXT, amount REAL, note TEXT)");
  execute("INSERT INTO t VALUES (?1, ?2, ?3, ?4)",
          {std::int64_t{7}, std::string("Paracetamol"), 12.5, nullptr});
  execute("INSERT INTO t VALUES (?1, ?2, ?3, ?4)",
          {std::int64_t{8}, std::string("it's \"quoted\""), 3.0, std::string("")});

  Rows rows = query("SELECT id, name, amount, note FROM t ORDER BY id");
  ASSERT_EQ(rows.size(), 2u);
  const Row& r = rows[0];
  EXPECT_EQ(r.size(), 4u);
  EXPECT_EQ(r.names(), (std::vector<std::string>{"id", "name", "amount", "note"}));
  EXPECT_EQ(r.integer("id"), 7);
  EXPECT_EQ(r.integer(0), 7);
  EXPECT_EQ(r.text(1), "Paracetamol");
  EXPECT_EQ(std::get<std::string>(r.at("name")), "Paracetamol");
  EXPECT_DOUBLE_EQ(r.real("amount"), 12.5);
  EXPECT_EQ(r.text("amount"), "12.5");
  EXPECT_TRUE(r.is_null("note"));
  // A null reads as empty text, so text() alone cannot tell it from a stored ""; is_null can.
  EXPECT_EQ(r.text("note"), "");
  EXPECT_THROW(r.at("missing"), std::out_of_range);
  // Four columns have positions 0 to 3, so 4 is the first one out of range.
  EXPECT_THROW(r.at(4), std::out_of_range);

  // A stored empty text is not null; a whole real keeps its decimal point as text.
  EXPECT_FALSE(rows[1].is_null("note"));
  EXPECT_EQ(rows[1].text("name"), "it's \"quoted\"");
  EXPECT_EQ(rows[1].text("amount"), "3.0");

  EXPECT_TRUE(query("SELECT * FROM t WHERE id = ?1", {std::int64_t{99}}).empty());
}

// Text gives the number it starts with: '42.9 units' is 42.9 as a real and 42 as an integer. Text
// without a leading number and NULL both give 0, and 2.75 loses its fraction as an integer.
TEST(Db, NumbersFromText) {
  TempRunDir run;
  Rows rows = query("SELECT '42.9 units', 'abc', 2.75, NULL");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_DOUBLE_EQ(rows[0].real(0), 42.9);
  EXPECT_EQ(rows[0].integer(0), 42);
  EXPECT_EQ(rows[0].real(1), 0.0);
  EXPECT_EQ(rows[0].integer(2), 2);
  EXPECT_EQ(rows[0].integer(3), 0);
  EXPECT_EQ(rows[0].real(3), 0.0);
}

TEST(Db, RealsReadAsTextAsSqliteWritesThem) {
  TempRunDir run;
  for (double v : {125.5, 3.0, 0.1, 1e20, 1.5e-7, -42.25, 123456789012345678.0, 1.0 / 3.0}) {
    // The same value comes back once as a REAL that Row turns into text and once as text made by
    // SQLite, which serves as the reference.
    Rows rows = query("SELECT ?1, CAST(?1 AS TEXT)", {v});
    EXPECT_EQ(rows[0].text(0), rows[0].text(1)) << v;
  }
}

TEST(Db, BoundTextIsDataNotSql) {
  TempRunDir run;
  execute("CREATE TABLE t (v TEXT)");
  // Pasted into the statement, this would close the VALUES list and drop the table; bound to ?1 it
  // comes back unchanged.
  const std::string hostile = "x'); DROP TABLE t; --";
  execute("INSERT INTO t VALUES (?1)", {hostile});
  Rows rows = query("SELECT v FROM t");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].text(0), hostile);
}

TEST(Db, FailedStatementStoresNothingOfItself) {
  TempRunDir run;
  execute("CREATE TABLE t (v TEXT NOT NULL)");
  // The first row alone would be valid, but SQLite undoes the whole statement when the second
  // breaks NOT NULL, so 'a' is not kept either.
  EXPECT_THROW(execute("INSERT INTO t VALUES ('a'), (NULL)"), SQLite::Exception);
  EXPECT_TRUE(query("SELECT v FROM t").empty());
  EXPECT_THROW(query("SELECT nope FROM t"), SQLite::Exception);
}

TEST(Db, StatementsOnACallerConnectionCommitTogetherOrNotAtAll) {
  TempRunDir run;
  execute("CREATE TABLE t (v TEXT NOT NULL)");
  {
    auto db = get_connection();
    SQLite::Transaction tx(*db, SQLite::TransactionBehavior::IMMEDIATE);
    execute(*db, "INSERT INTO t VALUES (?1)", {std::string("a")});
    // Only this statement is undone by its failure; the 'a' before it stays pending until tx is
    // destroyed without a commit.
    EXPECT_THROW(execute(*db, "INSERT INTO t VALUES (?1)", {nullptr}), SQLite::Exception);
    // tx not committed: rolled back on destruction
  }
  EXPECT_TRUE(query("SELECT v FROM t").empty());
  {
    auto db = get_connection();
    SQLite::Transaction tx(*db, SQLite::TransactionBehavior::IMMEDIATE);
    execute(*db, "INSERT INTO t VALUES (?1)", {std::string("a")});
    execute(*db, "INSERT INTO t VALUES (?1)", {std::string("b")});
    // Counted on the same connection, which sees its own rows before they are committed.
    EXPECT_EQ(query(*db, "SELECT COUNT(*) FROM t")[0].integer(0), 2);
    tx.commit();
  }
  EXPECT_EQ(query("SELECT COUNT(*) FROM t")[0].integer(0), 2);
}

TEST(Db, WriterWaitsForALockHeldBriefly) {
  TempRunDir run;
  execute("CREATE TABLE t (v TEXT)");
  std::atomic<bool> locked{false};
  std::thread holder([&] {
    auto db = get_connection();
    SQLite::Transaction tx(*db, SQLite::TransactionBehavior::IMMEDIATE);
    execute(*db, "INSERT INTO t VALUES ('held')");
    // Set only once the write lock is held, so that the main thread does not start its insert too
    // early.
    locked = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    tx.commit();
  });
  while (!locked) std::this_thread::yield();
  // Without a busy wait this would fail at once with "database is locked".
  EXPECT_NO_THROW(execute("INSERT INTO t VALUES ('waited')"));
  // Joined before counting, so the holder's commit is complete; a thread still joinable at its
  // destruction would end the program.
  holder.join();
  EXPECT_EQ(query("SELECT COUNT(*) FROM t")[0].integer(0), 2);
}

TEST(Db, QuoteIdentifierDoublesQuotes) {
  EXPECT_EQ(quote_identifier("cost"), "\"cost\"");
  EXPECT_EQ(quote_identifier("a\"b"), "\"a\"\"b\"");
  TempRunDir run;
  // A round trip through SQLite: the doubled quotes are read back as single ones in the column
  // name.
  execute("CREATE TABLE t (" + quote_identifier("odd \"name\"") + " TEXT)");
  execute("INSERT INTO t VALUES ('x')");
  EXPECT_EQ(query("SELECT * FROM t")[0].names()[0], "odd \"name\"");
}

}  // namespace
}  // namespace kav::storage
