#pragma once
// A PDF's identity: the SHA-256 of its bytes as 64 lower-case hexadecimal characters,
// read in pieces of 1 MiB so that no file is held whole in memory. Thread-safe.
#include <cstddef>
#include <filesystem>
#include <istream>
#include <string>

namespace kav::ingest {

inline constexpr std::size_t DIGEST_PIECE_BYTES = 1'048'576;

// Throws std::runtime_error when the file cannot be opened or read.
std::string sha256_for_file_path(const std::filesystem::path& file_path);

// Digest of the whole stream from its start; afterwards the stream stands where it stood
// before (or at its start when its position could not be told). Throws on a read error.
std::string sha256_for_stream(std::istream& stream);

}  // namespace kav::ingest
