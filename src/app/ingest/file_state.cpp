/*
 * Reads a file's size and modification time and judges whether that time lies close to a given
 * moment. A failed lookup comes back as an empty optional, not as an exception.
 */
#include "app/ingest/file_state.hpp"

#include <cstdlib>
#include <system_error>

#include "base/integers.hpp"

namespace kav::ingest {

namespace fs = std::filesystem;

std::optional<FileState> file_state(const fs::path& path) {
  std::error_code ec;
  FileState state;
  state.size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  state.modified = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return state;
}

std::chrono::milliseconds still_written_age() {
  if (const char* env = std::getenv("KAV_STILL_WRITTEN_MS")) {
    // An age longer than file times can hold would overflow when compared with one.
    constexpr auto most =
        std::chrono::duration_cast<std::chrono::milliseconds>(fs::file_time_type::duration::max());
    const std::optional<std::uint64_t> ms = base::parse_digits(env);
    // Text that gives no number, or a number above the limit, falls through to the default.
    if (ms && *ms <= static_cast<std::uint64_t>(most.count())) return std::chrono::milliseconds(*ms);
  }
  return std::chrono::seconds(2);
}

bool recently_modified(const FileState& state, fs::file_time_type now) {
  const auto limit = still_written_age();
  const auto age = now - state.modified;
  // Both bounds are strict: with 2 s, a file stamped 1.5 s ahead of `now` is recent, one exactly 2
  // s old is not.
  return age < limit && age > -limit;
}

}  // namespace kav::ingest
