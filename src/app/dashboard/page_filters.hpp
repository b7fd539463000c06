#pragma once
// The template filters of the dashboard page: {{#inr}}...{{/inr}} shows its content, numeric
// text, as rupees with Indian digit grouping (other text stays as it was rendered);
// {{#shown}}...{{/shown}} shows a stored or requested text as shell::shown_text() does in
// element content, {{#shown_option}} as in an <option dir="auto">, {{#shown_title}} as in
// the <title>.
#include "app/shell/templates.hpp"

namespace kav::dashboard {

const shell::TemplateFilters& page_filters();

}  // namespace kav::dashboard
