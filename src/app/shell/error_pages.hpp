#pragma once
// The short error pages of the server: a title and one sentence, no internal detail.
// Pure functions, thread-safe.
#include <string>

namespace kav::shell {

// "Not Found", "Method Not Allowed", ... ; "Error" for a status without a phrase of ours.
std::string reason_phrase(int status);
// A complete small HTML page for an error status.
std::string error_page(int status);
// The same with a sentence of the caller's (plain text, escaped here) instead of the usual one.
std::string error_page(int status, const std::string& sentence);

}  // namespace kav::shell
