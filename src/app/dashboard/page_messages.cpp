/*
 * Sorts messages into HTML lists, one for each place on the page. A first pass appends every
 * message to its place's open list; a second closes the lists and pairs each with a flag.
 */
#include "app/dashboard/page_messages.hpp"

#include <string_view>

#include "app/shell/templates.hpp"

namespace kav::dashboard {

namespace {

std::string place_of(const std::string& section) {
  for (std::string_view known : MESSAGE_SECTIONS)
    if (section == known) return section;
  return "top";
}

std::string category_class(const std::string& category) {
  // The result goes into the class attribute unescaped, so any category outside this list becomes
  // "info".
  for (std::string_view known : {"success", "info", "warning", "danger"})
    if (category == known) return category;
  return "info";
}

}  // namespace

nlohmann::json messages_by_section(const std::vector<shell::Message>& messages) {
  nlohmann::json places = nlohmann::json::object();
  // Every place starts as an empty string: get_ref needs a string there, and places without
  // messages keep their key.
  places["top"] = "";
  for (std::string_view section : MESSAGE_SECTIONS) places[std::string(section)] = "";
  for (const auto& m : messages) {
    std::string& html = places[place_of(m.section)].get_ref<std::string&>();
    if (html.empty()) html = "<ul class=\"messages\" aria-live=\"polite\">";
    html += "<li class=\"message ";
    html += category_class(m.category);
    html += "\" role=\"status\">";
    shell::append_shown_text(html, m.text);
    html += "</li>";
  }
  nlohmann::json shown = nlohmann::json::object();
  for (auto& [place, html] : places.items()) {
    std::string& text = html.get_ref<std::string&>();
    const bool any = !text.empty();
    if (any) text += "</ul>";
    shown[place] = {{"html", std::move(text)}, {"any", any}};
  }
  return shown;
}

}  // namespace kav::dashboard
