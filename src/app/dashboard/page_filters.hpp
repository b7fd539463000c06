#pragma once
// The template filters of the dashboard page: {{#inr}}...{{/inr}} shows its content, numeric
// text, as rupees with Indian digit grouping (other text stays as it was rendered).
#include "app/shell/templates.hpp"

namespace kav::dashboard {

const shell::TemplateFilters& page_filters();

}  // namespace kav::dashboard
