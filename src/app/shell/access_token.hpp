#pragma once
// The access token of a run directory: 32 random bytes, base64url without padding (43
// characters), kept in <run_dir>/access_token, readable by the user only. The browser is
// sent to the dashboard with it, and the user's own scripts read it from the file.
#include <filesystem>
#include <string>
#include <string_view>

namespace kav::shell {

inline constexpr const char* ACCESS_TOKEN_FILE = "access_token";
inline constexpr std::size_t ACCESS_TOKEN_CHARS = 43;

// True for 43 characters of the base64url alphabet (A-Z a-z 0-9 - _).
bool is_well_formed_token(std::string_view text);

// The token of `run_dir`, made on first use and kept across starts. A file that is not a
// regular file of this user, may be read by others, or does not hold one well-formed
// token (a final line break allowed) is replaced by a new token: the old one may be known
// to others or is unusable. The file is written completely before it appears under its
// name. Throws std::system_error when the file cannot be written or read.
std::string load_access_token(const std::filesystem::path& run_dir);

}  // namespace kav::shell
