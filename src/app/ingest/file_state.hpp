#pragma once
// Whether a file of the fixed folder may still be being written (copied, downloaded): its
// size and modification time, taken before and after a run reads it. Thread-safe.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace kav::ingest {

struct FileState {
  std::uintmax_t size = 0;
  std::filesystem::file_time_type modified{};
  bool operator==(const FileState&) const = default;
};

// A file modified less than this long ago (either way, for clocks that disagree) may still
// be being written: 2 s, or KAV_STILL_WRITTEN_MS when set (tests), read on every call.
std::chrono::milliseconds still_written_age();

// Size and modification time of the regular file at `path`; nothing when it cannot be read.
std::optional<FileState> file_state(const std::filesystem::path& path);

// True when `state` was modified within still_written_age() of `now`.
bool recently_modified(const FileState& state,
                       std::filesystem::file_time_type now = std::filesystem::file_time_type::clock::now());

}  // namespace kav::ingest
