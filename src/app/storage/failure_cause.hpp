#pragma once
// What a failure says about its cause when the cause lies outside the file being read: a
// full disk, an input/output error, a database that another program holds, that cannot be
// written or that is damaged. Such failures are passing (a run tries the file again later)
// and are shown to the user in plain words with a fitting HTTP status. Pure, thread-safe.
#include <exception>
#include <string>

namespace kav::storage {

enum class FailureCause {
  other,  // nothing known: the file itself, or a fault of the program
  disk_full,
  io_error,
  database_busy,
  database_read_only,
  database_damaged,
};

// The cause of `e` (an SQLite error, a system or file-system error with its errno), or
// `other`; looks through nested exceptions.
FailureCause failure_cause(const std::exception& e);
FailureCause failure_cause(const std::exception_ptr& e);

// The cause in plain words, one sentence without the final full stop; "" for `other`.
std::string failure_cause_text(FailureCause cause);

// 507 for a full disk, 503 for the database and input/output causes, 500 otherwise.
int failure_cause_status(FailureCause cause);

}  // namespace kav::storage
