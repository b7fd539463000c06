#pragma once
// The session-signing key: KAV_SECRET_KEY when set and non-empty, else 32 random bytes
// kept in <run_dir>/secret_key (created with mode 0600 on first start). Never logged.
#include <filesystem>
#include <string>

namespace kav::shell {

std::string load_session_key(const std::filesystem::path& run_dir);

}  // namespace kav::shell
