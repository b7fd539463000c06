// Causes outside the program, read from real SQLite and system errors.
#include "app/storage/failure_cause.hpp"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <system_error>

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Transaction.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "app/storage/db.hpp"
#include "fixtures/temp_run_dir.hpp"

namespace kav::storage {
namespace {

namespace fs = std::filesystem;

// Classifies the exception while its handler is still active. A call that throws nothing fails the
// test by itself, whatever cause the caller expects.
FailureCause cause_of_call(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return failure_cause(e);
  }
  ADD_FAILURE() << "no failure";
  return FailureCause::other;
}

TEST(FailureCause, ErrorsByCodeAndErrno) {
  struct Case {
    std::exception_ptr error;
    FailureCause cause;
    int status;
  };
  // Gives a runtime_error with an ENOSPC error nested in it. std::throw_with_nested picks up the
  // exception being handled, so it has to run inside the outer handler. The runtime_error alone
  // would be `other`; disk_full therefore shows that the search went inward.
  const auto nested = [] {
    try {
      throw std::system_error(ENOSPC, std::generic_category(), "write");
    } catch (...) {
      try {
        std::throw_with_nested(std::runtime_error("cannot archive"));
      } catch (...) {
        return std::current_exception();
      }
    }
  };
  // SQLITE_IOERR_WRITE is an extended code passed as the plain one, so it is recognised only if
  // that is cut to its low byte too. The filesystem_error is caught as the system_error it derives
  // from, and EDQUOT counts as a full disk like ENOSPC. ENOENT and a constraint error say nothing
  // about the disk or the database, so they stay `other`.
  const Case cases[] = {
      {std::make_exception_ptr(SQLite::Exception("full", SQLITE_FULL)), FailureCause::disk_full, 507},
      {std::make_exception_ptr(SQLite::Exception("busy", SQLITE_BUSY)), FailureCause::database_busy, 503},
      {std::make_exception_ptr(SQLite::Exception("locked", SQLITE_LOCKED)), FailureCause::database_busy, 503},
      {std::make_exception_ptr(SQLite::Exception("ro", SQLITE_READONLY)), FailureCause::database_read_only,
       503},
      {std::make_exception_ptr(SQLite::Exception("corrupt", SQLITE_CORRUPT)), FailureCause::database_damaged,
       503},
      {std::make_exception_ptr(SQLite::Exception("notadb", SQLITE_NOTADB)), FailureCause::database_damaged,
       503},
      {std::make_exception_ptr(SQLite::Exception("io", SQLITE_IOERR_WRITE)), FailureCause::io_error, 503},
      {std::make_exception_ptr(SQLite::Exception("constraint", SQLITE_CONSTRAINT)), FailureCause::other, 500},
      {std::make_exception_ptr(std::system_error(ENOSPC, std::generic_category())), FailureCause::disk_full,
       507},
      {std::make_exception_ptr(
           fs::filesystem_error("copy", std::error_code(EDQUOT, std::generic_category()))),
       FailureCause::disk_full, 507},
      {std::make_exception_ptr(std::system_error(EIO, std::system_category())), FailureCause::io_error, 503},
      {std::make_exception_ptr(std::system_error(ENOENT, std::generic_category())), FailureCause::other, 500},
      {std::make_exception_ptr(std::runtime_error("no table rows")), FailureCause::other, 500},
      {nested(), FailureCause::disk_full, 507},
      {nullptr, FailureCause::other, 500},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The pointer overload takes every case, the null one included, and its result feeds both the
    // status and the text check.
    const FailureCause cause = failure_cause(cases[i].error);
    EXPECT_EQ(cause, cases[i].cause) << i;
    EXPECT_EQ(failure_cause_status(cause), cases[i].status) << i;
    EXPECT_EQ(failure_cause_text(cause).empty(), cause == FailureCause::other) << i;
  }
  EXPECT_EQ(failure_cause_text(FailureCause::disk_full), "The disk is full: free some space and try again");
  EXPECT_EQ(failure_cause_text(FailureCause::database_busy),
            "The database is in use by another program: try again");
  // Only the file name and the advice are compared here, which leaves the rest of the wording free
  // to change.
  EXPECT_NE(failure_cause_text(FailureCause::database_damaged).find("medicines.db"), std::string::npos);
  EXPECT_NE(failure_cause_text(FailureCause::database_damaged).find("restore it from a backup"),
            std::string::npos);
  EXPECT_NE(failure_cause_text(FailureCause::database_read_only).find("restore it from a backup"),
            std::string::npos);
}

// The causes as real SQLite reports them: another connection holds the write lock; the file
// is not a database.
TEST(FailureCause, RealDatabaseFailures) {
  kav::testing::TempRunDir run;
  // The table must exist, or the insert below would fail for want of it and not because of the
  // lock.
  execute("CREATE TABLE t (a TEXT)");
  {
    auto holder = get_connection();
    // IMMEDIATE takes the write lock at once, without any write, and holds it to the end of the
    // block.
    SQLite::Transaction held(*holder, SQLite::TransactionBehavior::IMMEDIATE);
    auto other = get_connection();
    // With no waiting time the insert fails at once instead of waiting for a lock that this same
    // thread holds.
    other->exec("PRAGMA busy_timeout = 0");
    EXPECT_EQ(cause_of_call([&] { execute(*other, "INSERT INTO t VALUES ('x')"); }),
              FailureCause::database_busy);
  }
  // Done after both connections are closed. The 4096 bytes lack SQLite's file header, so the next
  // read reports SQLITE_NOTADB; the temporary stream closes, and so flushes, at the end of this
  // statement.
  std::ofstream(DB_PATH, std::ios::binary | std::ios::trunc) << std::string(4096, 'x');
  EXPECT_EQ(cause_of_call([] { query("SELECT * FROM t"); }), FailureCause::database_damaged);
}

}  // namespace
}  // namespace kav::storage
