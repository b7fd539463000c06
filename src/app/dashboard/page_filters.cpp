#include "app/dashboard/page_filters.hpp"

#include "app/normalise/money.hpp"

namespace kav::dashboard {

const shell::TemplateFilters& page_filters() {
  static const shell::TemplateFilters filters = {
      {"inr", [](const std::string& rendered) { return normalise::format_inr_text(rendered); }},
  };
  return filters;
}

}  // namespace kav::dashboard
