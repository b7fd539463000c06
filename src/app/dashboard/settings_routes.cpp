/*
 * Trims one form field, stores it as a setting and answers with a flash message and a redirect,
 * once for each of two forms. Each handler sets up the schema first, since the request may come
 * before the tables exist. A blank or absent field is stored as an empty value and reported as
 * cleared.
 */
#include "app/dashboard/settings_routes.hpp"

#include <string>

#include "app/normalise/unicode.hpp"
#include "app/storage/schema.hpp"
#include "app/storage/settings.hpp"

namespace kav::dashboard {

void save_institution_name(shell::Exchange& ex) {
  storage::init_dynamic_schema();
  const std::string name = normalise::trim(ex.form().get("institution_name"));
  storage::save_setting("institution_name", name);
  if (!name.empty()) {
    ex.flash("Institution name saved: " + name, "success", "settings");
  } else {
    ex.flash("Institution name cleared.", "info", "settings");
  }
  ex.redirect("/#settings");
}

void save_fixed_folder(shell::Exchange& ex) {
  storage::init_dynamic_schema();
  // Stored as typed: a folder that does not exist is saved all the same.
  const std::string path = normalise::trim(ex.form().get("fixed_folder_path"));
  // The form field and the setting have different names: code that reads the folder back must ask
  // for fixed_pdf_folder.
  storage::save_setting("fixed_pdf_folder", path);
  if (!path.empty()) {
    ex.flash("Fixed folder saved: " + path + ". New PDFs will be auto-ingested on each page load.", "success",
             "settings");
  } else {
    ex.flash("Fixed folder cleared. Auto-ingest on load is now OFF.", "info", "settings");
  }
  ex.redirect("/#settings");
}

}  // namespace kav::dashboard
