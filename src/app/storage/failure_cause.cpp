/*
 * Turns an exception into a FailureCause, and that into a text for the user and an HTTP status.
 * SQLite errors are sorted by result code, system errors by errno. If the outer exception gives
 * only `other`, the search goes on into the one nested in it, so the outermost known cause wins.
 * No state is kept between calls.
 */
#include "app/storage/failure_cause.hpp"

#include <cerrno>
#include <system_error>

#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>

#include "app/platform/files.hpp"

namespace kav::storage {

namespace {

// An extended code carries its primary code in the low byte: SQLITE_IOERR_WRITE is 778, and 778 &
// 0xFF is 10, SQLITE_IOERR.
FailureCause of_sqlite(int code) {
  switch (code & 0xFF) {  // the primary result code of an extended one
    case SQLITE_FULL:
      return FailureCause::disk_full;
    case SQLITE_IOERR:
      return FailureCause::io_error;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return FailureCause::database_busy;
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
      return FailureCause::database_read_only;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return FailureCause::database_damaged;
    default:
      return FailureCause::other;
  }
}

// EROFS counts as an input/output error here; database_read_only comes only from SQLite's own
// codes.
FailureCause of_errno(int value) {
  if (platform::means_disk_full(value)) return FailureCause::disk_full;
  switch (value) {
    case EIO:
    case EROFS:
      return FailureCause::io_error;
    default:
      return FailureCause::other;
  }
}

}  // namespace

FailureCause failure_cause(const std::exception& e) {
  FailureCause cause = FailureCause::other;
  if (const auto* sql = dynamic_cast<const SQLite::Exception*>(&e)) {
    // An SQLite::Exception made from just a message and a code has -1 as its extended code, so the
    // plain code is used then.
    cause = of_sqlite(sql->getExtendedErrorCode() > 0 ? sql->getExtendedErrorCode() : sql->getErrorCode());
  } else if (const auto* sys = dynamic_cast<const std::system_error*>(&e)) {
    // The number is an errno only in these categories; elsewhere the same value may mean something
    // else.
    if (sys->code().category() == std::generic_category() || sys->code().category() == std::system_category())
      cause = of_errno(sys->code().value());
  }
  if (cause != FailureCause::other) return cause;
  try {
    // Does nothing when no exception is nested, and control then reaches the final `other`.
    std::rethrow_if_nested(e);
  } catch (const std::exception& inner) {
    return failure_cause(inner);
  } catch (...) {
  }
  return FailureCause::other;
}

FailureCause failure_cause(const std::exception_ptr& e) {
  // std::rethrow_exception must not be given a null pointer.
  if (!e) return FailureCause::other;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return failure_cause(ex);
  } catch (...) {
  }
  return FailureCause::other;
}

std::string failure_cause_text(FailureCause cause) {
  switch (cause) {
    case FailureCause::disk_full:
      return "The disk is full: free some space and try again";
    case FailureCause::io_error:
      return "The disk could not be read or written (an input/output error): try again";
    case FailureCause::database_busy:
      return "The database is in use by another program: try again";
    case FailureCause::database_read_only:
      return "The database medicines.db cannot be written: make it writable again, or restore it from a "
             "backup";
    case FailureCause::database_damaged:
      return "The database medicines.db is damaged: restore it from a backup";
    case FailureCause::other:
      break;
  }
  return "";
}

int failure_cause_status(FailureCause cause) {
  switch (cause) {
    case FailureCause::disk_full:
      return 507;
    case FailureCause::other:
      return 500;
    default:
      return 503;
  }
}

}  // namespace kav::storage
