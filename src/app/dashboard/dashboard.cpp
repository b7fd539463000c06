#include "app/dashboard/dashboard.hpp"

#include "app/storage/columns.hpp"
#include "app/storage/schema.hpp"
#include "app/storage/settings.hpp"

namespace kav::dashboard {

void dashboard(shell::Exchange& ex) {
  storage::init_dynamic_schema();

  nlohmann::json messages = nlohmann::json::array();
  nlohmann::json context;
  context["institution_name"] = storage::get_setting("institution_name", "").value_or("");
  context["default_pdf_folder"] = storage::DEFAULT_PDF_FOLDER;
  context["fixed_pdf_folder"] =
      storage::get_setting("fixed_pdf_folder", storage::DEFAULT_PDF_FOLDER).value_or(storage::DEFAULT_PDF_FOLDER);
  // Taken last, so that a failure above leaves the messages pending for the next load.
  for (const auto& m : ex.take_messages()) messages.push_back({{"text", m.text}, {"category", m.category}});
  context["has_messages"] = !messages.empty();
  context["messages"] = messages;
  ex.render("dashboard.html", context);
}

}  // namespace kav::dashboard
