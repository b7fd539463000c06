#pragma once
// Where the page shows each one-shot message: in the section whose form it answers, so that
// the page that comes back after a form shows the message beside that form.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/shell/messages.hpp"

namespace kav::dashboard {

// The page's sections that show messages; a message of any other section ("" included)
// is shown at the top of the page ("top").
inline constexpr const char* MESSAGE_SECTIONS[] = {"ingest", "filters", "budget",
                                                   "report", "files",   "settings"};

// An object with one key per place ("top" and each of MESSAGE_SECTIONS), each holding
// "html": the HTML of its message list (class "messages", each text escaped; "" when it has
// none) and "any": whether it has one. Messages keep their order within a place.
nlohmann::json messages_by_section(const std::vector<shell::Message>& messages);

}  // namespace kav::dashboard
