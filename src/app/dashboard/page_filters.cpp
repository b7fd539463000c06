/*
 * Holds the named section filters that the page's template is rendered with. Each gets its
 * section's content already rendered and escaped, so none may escape it again.
 */
#include "app/dashboard/page_filters.hpp"

#include "app/normalise/money.hpp"

namespace kav::dashboard {

const shell::TemplateFilters& page_filters() {
  // Built on the first call and kept, so the returned reference stays valid.
  static const shell::TemplateFilters filters = {
      {"inr", [](const std::string& rendered) { return normalise::format_inr_text(rendered); }},
      {"shown", [](const std::string& rendered) { return shell::shown_escaped_text(rendered); }},
      {"shown_option",
       [](const std::string& rendered) {
         return shell::shown_escaped_text(rendered, shell::TextPlace::kOption);
       }},
      {"shown_title",
       [](const std::string& rendered) {
         return shell::shown_escaped_text(rendered, shell::TextPlace::kTitle);
       }},
  };
  return filters;
}

}  // namespace kav::dashboard
