#pragma once
// The system's timestamp text: current UTC time as YYYY-MM-DDTHH:MM:SS.
#include <string>

namespace kav::normalise {

std::string utc_timestamp();
// The same layout for a stamp used in file names: YYYYMMDD_HHMMSS (UTC).
std::string utc_file_stamp();

}  // namespace kav::normalise
