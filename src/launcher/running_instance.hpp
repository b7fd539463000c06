#pragma once
// Whether the program that holds a port is this application, started earlier with the
// same run directory: it lets in a request with our access token and answers the
// ingestion status as we do.
#include <string>

namespace kav::launcher {

// Asks http://127.0.0.1:<port>/api/ingestion-status with `token` as a bearer token; true
// for a 200 answer whose body is our status object. Gives up after about two seconds.
bool is_our_running_instance(int port, const std::string& token);

}  // namespace kav::launcher
