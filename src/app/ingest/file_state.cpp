#include "app/ingest/file_state.hpp"

#include <cstdlib>
#include <system_error>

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
  if (const char* env = std::getenv("KAV_STILL_WRITTEN_MS"); env != nullptr && *env != '\0') {
    char* end = nullptr;
    const long long ms = std::strtoll(env, &end, 10);
    if (*end == '\0' && ms >= 0) return std::chrono::milliseconds(ms);
  }
  return std::chrono::seconds(2);
}

bool recently_modified(const FileState& state, fs::file_time_type now) {
  const auto limit = still_written_age();
  const auto age = now - state.modified;
  return age < limit && age > -limit;
}

}  // namespace kav::ingest
