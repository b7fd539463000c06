#pragma once
// The system's timestamp text: current UTC time as YYYY-MM-DDTHH:MM:SS.
#include <string>
#include <string_view>

namespace kav::normalise {

std::string utc_timestamp();
// The same layout for a stamp used in file names: YYYYMMDD_HHMMSS (UTC).
std::string utc_file_stamp();
// A stored UTC timestamp (YYYY-MM-DDTHH:MM:SS, or with a space for the T; seconds and
// anything after them optional) as the local time people read: "dd-mm-yyyy hh:mm". Text
// that is no such timestamp is returned as it is.
std::string local_display_time(std::string_view utc_stamp);

}  // namespace kav::normalise
