/*
 * Turns the loaded DashboardData into the JSON object that the page template reads. page_view
 * first builds the column labels and the encoded filter query, then calls one builder per section
 * and hands these on where they are needed, so that form fields, export links and the rows link
 * rest on the same filters. Amounts become text here through money_text or figure_text, and the
 * marks beside them go through shows_positive, so that a mark agrees with the figure as shown.
 * Nothing is kept between calls.
 */
#include "app/dashboard/page_view.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <utility>

#include "app/analysis/budget.hpp"
#include "app/analysis/filter_words.hpp"
#include "app/analysis/insights_json.hpp"
#include "app/analysis/ledger.hpp"
#include "app/dashboard/display_numbers.hpp"
#include "app/dashboard/html_pieces.hpp"
#include "app/normalise/timestamps.hpp"
#include "app/shell/params.hpp"
#include "app/shell/templates.hpp"
#include "app/storage/column_labels.hpp"
#include "app/storage/columns.hpp"

namespace kav::dashboard {

using nlohmann::json;

namespace {

using Labels = storage::ColumnLabels;

// Pairs the aggregation name used in the report settings with its wording on the page.
struct Aggregation {
  std::string_view value;
  std::string_view label;
};
// The order here is the order of the choices in the report form. For a name missing here the form
// has no entry to select, and report_title shows the raw name.
constexpr std::array<Aggregation, 6> kAggregations = {{{"count", "Count of rows"},
                                                       {"count_distinct", "Count of distinct values"},
                                                       {"sum", "Sum"},
                                                       {"avg", "Average"},
                                                       {"min", "Minimum"},
                                                       {"max", "Maximum"}}};

// Decides whether report_view writes a report's values as rupees.
bool is_money_column(std::string_view column) { return column == "cost" || column == "rate_per_unit"; }

// The columns offered for the date range; filters_view also accepts the range's own column when it
// is not one of these.
bool is_date_column(std::string_view column) {
  return column == "issue_date" || column == "manufacturing_date" || column == "expiry_date";
}

// A list of objects rather than one object, because the template loops over it and because a json
// object would sort the names and lose the order of the pairs.
json name_value_list(const QueryPairs& pairs) {
  json out = json::array();
  for (const auto& [name, value] : pairs) out.push_back({{"name", name}, {"value", value}});
  return out;
}

// The option submits the token itself while the reader sees its wording, so sending the form again
// gives back the same filter.
std::string has_value_choice_html() {
  const std::string token(storage::HAS_VALUE_FILTER_TOKEN);
  return "<option value=\"" + token + "\" selected>" + analysis::filter_value_words(token) + "</option>";
}

// Takes bare filters, since the page's own filters and those of each saved preset are both shown
// this way.
json filter_chips(const analysis::Filters& filters, const Labels& label) {
  json out = json::array();
  for (const auto& [column, value] : filters.entries()) {
    out.push_back({{"label", label(column)}, {"value", analysis::filter_value_words(value)}});
  }
  return out;
}

// Two groups of cards with the same fields: the general figures, then the budget of the current
// fiscal year from the whole ledger. The money flag tells the two kinds of text apart: money_text
// gives a plain number still to be written as rupees (1250), figure_text one that is already
// grouped (1,250).
json cards_view(const DashboardData& d) {
  const analysis::Insights& ins = d.insights;
  const analysis::LedgerTotals& budget = ins.ledger.whole;
  auto figure = [](std::string label, double value, std::string hint = "") {
    return json{{"label", std::move(label)},
                {"value", figure_text(value)},
                {"money", false},
                {"hint", std::move(hint)}};
  };
  auto money = [](std::string label, double value, std::string hint = "") {
    return json{{"label", std::move(label)},
                {"value", money_text(value)},
                {"money", true},
                {"hint", std::move(hint)}};
  };
  const std::string& fy = ins.current_fiscal_year;
  json figures = json::array({
      figure("Item rows", static_cast<double>(ins.total_rows)),
      figure("Medicine types", static_cast<double>(ins.types_of_medicines), "distinct DRUG items"),
      figure("Surgical item types", static_cast<double>(ins.types_of_surgical), "distinct SURGICAL items"),
      figure("Total quantity issued", ins.total_quantity),
      money("Total cost", ins.total_cost),
      money("Cost with service charge", ins.total_cost_with_service,
            "cost + " + figure_text(analysis::SERVICE_CHARGE_RATE * 100) + " %"),
      figure("Issue vouchers", static_cast<double>(ins.issue_numbers.size()), "distinct issue numbers"),
  });
  const double available = budget.total_available;
  json budget_cards = json::array({
      money("Budget allocated", budget.total_allocated, fy),
      money("Budget consumed", budget.total_consumed, fy + ", with service charge"),
      money("Budget available", available, fy),
  });
  // Index 2 is the available card, so this depends on the order of the list above. A deficit that
  // shows as zero rupees is not marked: -0.001 is below zero, but shows_positive(0.001) is false.
  budget_cards[2]["negative"] = available < 0 && shows_positive(-available);
  return json{{"figures", std::move(figures)}, {"budget", std::move(budget_cards)}};
}

// Lays out the filter form, with one field for each required filter column that is valid in this
// data. A filter appears in one of two ways: an exact value is selected in the choice list, and
// the has-value token turns on the switch, or is selected as a choice of its own where the column
// has no switch.
json filters_view(const DashboardData& d, const Labels& label) {
  json fields = json::array();
  for (const auto& key : storage::required_filter_columns()) {
    const std::string column(key.name);
    if (!analysis::is_valid_column(d.valid_columns, column)) continue;
    const std::string* current = d.filters.find(column);
    const bool has_value_on = current && *current == storage::HAS_VALUE_FILTER_TOKEN;
    const bool has_switch = storage::is_has_value_filter_column(column);
    // Stays empty while the token is the filter, because offered_choices leaves the token out and
    // no exact choice may be selected beside the switch.
    const std::string exact = current && !has_value_on ? *current : std::string();
    std::string options = options_html(offered_choices(d, column), exact);
    // A column without the switch carries a has-value filter given as f_<column> as its
    // selected choice, so that applying the filters again keeps it.
    if (has_value_on && !has_switch) options = has_value_choice_html() + options;
    json field{{"column", column},
               {"name", "f_" + column},
               {"label", label(column)},
               {"options_html", std::move(options)},
               {"active", current != nullptr}};
    if (has_switch) {
      // The switch submits under hf_ and the choice list under f_, so the two controls of one
      // column arrive as separate parameters.
      field["has_value"] = json{{"name", "hf_" + column}, {"checked", has_value_on}};
    } else {
      // False stands in for the object, so the key is there for every field.
      field["has_value"] = false;
    }
    fields.push_back(std::move(field));
  }

  json date_columns = json::array();
  for (const auto& column : d.valid_columns) {
    // The range's own column is kept even when it is not a known date column; otherwise the list
    // could not show the current choice as selected.
    if (!is_date_column(column) && column != d.range.date_column) continue;
    date_columns.push_back(
        {{"value", column}, {"label", label(column)}, {"selected", column == d.range.date_column}});
  }

  // An empty choice keeps the rows of every year; the ledger then shows the current one.
  const std::string& selected_fy = d.insights.current_fiscal_year;
  json budget_options = json::array();
  budget_options.push_back({{"value", ""},
                            {"label", "All years (ledger: " + selected_fy + ")"},
                            {"selected", d.requested_budget_fy.empty()}});
  // A year is selected only if the request named one. Without that check an active_fy set by
  // default would be selected together with the All years choice.
  for (const std::string& fy : d.insights.available_fiscal_years) {
    budget_options.push_back(
        {{"value", fy}, {"label", fy}, {"selected", !d.requested_budget_fy.empty() && fy == d.active_fy}});
  }

  QueryPairs report_pairs;
  // Carries the report settings along with the filters, so that applying filters keeps the report.
  // Without a grouping column there is no report to keep and the list stays empty.
  if (!d.report_settings.group_by_column.empty()) {
    report_pairs = {{"rb_group_by", d.report_settings.group_by_column},
                    {"rb_metric", d.report_settings.metric_column},
                    {"rb_agg", d.report_settings.aggregation},
                    {"rb_limit", std::to_string(d.report_settings.limit)}};
  }

  return json{{"fields", std::move(fields)},
              {"from_date", d.range.from_date},
              {"to_date", d.range.to_date},
              {"date_columns", std::move(date_columns)},
              {"budget_options", std::move(budget_options)},
              {"report_fields", name_value_list(report_pairs)},
              {"chips", filter_chips(d.filters, label)},
              {"has_from", !d.range.from_date.empty()},
              {"has_to", !d.range.to_date.empty()},
              {"date_label", d.range.date_column.empty() ? std::string("date") : label(d.range.date_column)},
              {"any", !d.filters.empty() || !d.range.from_date.empty() || !d.range.to_date.empty()}};
}

// How the page's script orders a listed column: as rupee amounts, numbers, dates or text.
const char* sort_kind(std::string_view column) {
  if (column == "cost" || column == "rate_per_unit") return "money";
  if (column == "s_no" || column == "issue_qty") return "number";
  if (is_date_column(column)) return "date";
  // A numeric column not named above is ordered as text, which puts 10 before 9, so a new one has
  // to be added here.
  return "text";
}

// filter_query comes already encoded and without its question mark, which is added to the link
// only when the query is not empty.
json rows_view(const DashboardData& d, const Labels& label, const std::string& filter_query) {
  const auto& listing = d.listing;
  json header = json::array();
  for (const auto& column : listing.selected_columns) {
    header.push_back({{"label", label(column)}, {"column", column}, {"kind", sort_kind(column)}});
  }
  const auto listed = static_cast<std::int64_t>(listing.rows.size());
  // Every row under the filters, as the key figures count them.
  const std::int64_t matching = std::max(listed, static_cast<std::int64_t>(d.insights.total_rows));
  return json{{"header", std::move(header)},
              {"groups_html", row_groups_html(listing, d.issue_totals)},
              {"count", listing.rows.size()},
              {"limit", analysis::DASHBOARD_ROW_LIMIT},
              {"at_limit", listed >= analysis::DASHBOARD_ROW_LIMIT},
              // A list taller than its scroll box: the browser may leave it unlaid until it
              // comes near the screen.
              {"long", listed > 40},
              {"matching", matching},
              {"matching_text", figure_text(static_cast<double>(matching))},
              {"more", matching > listed},
              {"api_href", "/api/rows" + (filter_query.empty() ? std::string() : "?" + filter_query)},
              {"empty", listing.rows.empty()}};
}

// The amounts of a ledger row as the page shows them, under the names of the template.
constexpr std::array<std::pair<const char*, double analysis::LedgerRow::*>, 8> kLedgerAmounts = {{
    {"allocated", &analysis::LedgerRow::allocated},
    {"carry_in", &analysis::LedgerRow::carry_in},
    {"available_before_consume", &analysis::LedgerRow::available_before_consume},
    {"consumed_raw", &analysis::LedgerRow::consumed_raw},
    {"consumed", &analysis::LedgerRow::consumed},
    {"overused", &analysis::LedgerRow::overused},
    {"available", &analysis::LedgerRow::available},
    {"lapsed", &analysis::LedgerRow::lapsed},
}};

// Writes one ledger as a row of texts and marks per quarter. The issued cost and service charge
// totals are summed here, while the allocated, consumed and available totals are taken ready from
// the ledger. quarterly and issued_cost are read with the same index, so both must hold the
// quarters in the same order.
json ledger_view(std::string title, std::string key, const analysis::LedgerTotals& totals) {
  json rows = json::array();
  bool any_overuse = false, any_lapse = false;
  double issued_total = 0, with_service_total = 0;
  for (std::size_t q = 0; q < totals.quarterly.size(); ++q) {
    const analysis::LedgerRow& r = totals.quarterly[q];
    // Compared through shows_positive and not with zero: an overuse of 0.001 would otherwise be
    // marked while its amount reads as zero rupees.
    const bool overused = shows_positive(r.overused);
    const bool lapsed = shows_positive(r.lapsed);
    any_overuse = any_overuse || overused;
    any_lapse = any_lapse || lapsed;
    json row{{"quarter", r.quarter}, {"is_overused", overused}, {"is_lapsed", lapsed}};
    // Each table entry pairs a template name with a pointer to a member, and r.*field reads that
    // amount from this row.
    for (const auto& [name, field] : kLedgerAmounts) row[name] = money_text(r.*field);
    // consumed_raw is the issued cost with the service charge on it.
    const double issued = totals.issued_cost[q];
    row["issued_cost"] = money_text(issued);
    // With an issued cost of 1020 and a consumed_raw of 1024 the charge shown is 4.
    row["service_charge"] = money_text(r.consumed_raw - issued);
    // Capped means that less was booked than was issued with the charge: 3034 raw against 3031.5
    // consumed leaves 2.5, which sets the mark. A consumed amount above the raw one gives a
    // negative difference and no mark.
    row["is_capped"] = shows_positive(r.consumed_raw - r.consumed);
    row["available_negative"] = r.available < 0 && shows_positive(-r.available);
    issued_total += issued;
    // Sums the amounts before any cap, so total_consumed_raw can be higher than total_consumed.
    with_service_total += r.consumed_raw;
    rows.push_back(std::move(row));
  }
  return json{{"title", std::move(title)},
              {"key", std::move(key)},
              {"quarters", std::move(rows)},
              {"total_allocated", money_text(totals.total_allocated)},
              {"total_issued_cost", money_text(issued_total)},
              {"total_service_charge", money_text(with_service_total - issued_total)},
              {"total_consumed_raw", money_text(with_service_total)},
              {"total_consumed", money_text(totals.total_consumed)},
              {"total_available", money_text(totals.total_available)},
              {"any_overuse", any_overuse},
              {"any_lapse", any_lapse}};
}

// Gives the three ledgers and the allocation form of the current fiscal year. The form shows the
// stored amounts, except after a refused save of the same year, when it shows the typed texts and
// one note names the fields that cannot be read.
json budget_view(const DashboardData& d) {
  const analysis::BudgetLedger& ledger = d.insights.ledger;
  json ledgers = json::array({ledger_view("Whole budget", "whole", ledger.whole),
                              ledger_view("DRUG (medicines)", "drug", ledger.drug),
                              ledger_view("SURGICAL items", "surgical", ledger.surgical)});

  const std::string& fy = d.insights.current_fiscal_year;
  // A refused save of this year shows every field as it was typed, the refused ones marked.
  const shell::KeptForm* typed = d.refused_budget_form && d.refused_budget_form->get("budget_fy") == fy
                                     ? &*d.refused_budget_form
                                     : nullptr;
  // Filled by the two calls of the fields lambda below, medicine first. The note must therefore be
  // built after both calls, and it names the fields in that order.
  std::vector<std::string> refused_labels;
  auto fields = [&](const analysis::QuarterAmounts& allocations, std::string_view prefix,
                    std::string_view label) {
    json out = json::array();
    for (std::size_t q = 0; q < analysis::QUARTERS.size(); ++q) {
      const std::string quarter(analysis::QUARTERS[q]);
      // Dropping the first letter of Q4 leaves 4, so the medicine prefix gives
      // manual_budget_medicine_q4. The kept form is read under the same name.
      const std::string name = std::string(prefix) + "_q" + quarter.substr(1);
      json field{{"name", name}, {"quarter", quarter}, {"value", money_text(allocations[q])}};
      if (typed) {
        // A field absent from the kept form counts as empty text. The typed text replaces the
        // stored amount for readable fields too, so that correcting one field does not lose the
        // entries in the others.
        const std::string value = typed->get(name).value_or("");
        const bool refused = !analysis::parse_non_negative_number(value);
        field["value"] = value;
        field["refused"] = refused;
        if (refused) refused_labels.push_back(std::string(label) + " " + quarter);
      }
      out.push_back(std::move(field));
    }
    return out;
  };
  json medicine = fields(ledger.drug_allocations, "manual_budget_medicine", "Medicine");
  json surgical = fields(ledger.surgical_allocations, "manual_budget_surgical", "Surgical");
  std::string refused_note;
  if (!refused_labels.empty()) {
    std::string names;
    for (std::size_t i = 0; i < refused_labels.size(); ++i) {
      // One label stands alone, two give "Medicine Q1 and Surgical Q2", three give "Medicine Q1,
      // Medicine Q3 and Surgical Q2". The first label is tested before the last, because a single
      // label is both and would otherwise begin with "and".
      names += (i == 0 ? "" : i + 1 == refused_labels.size() ? " and " : ", ") + refused_labels[i];
    }
    refused_note = "Not saved: " + names + " cannot be read. Correct " +
                   (refused_labels.size() > 1 ? "the marked fields" : "the marked field") +
                   " and save again.";
  }
  json options = json::array();
  for (const std::string& option : d.insights.available_fiscal_years) {
    options.push_back({{"value", option}, {"selected", option == fy}});
  }
  // The form starts open when no allocation shows yet or when a refused entry waits to be
  // corrected. refused_note is false, not an empty text, when there is nothing to say.
  return json{{"fiscal_year", fy},
              {"ledgers", std::move(ledgers)},
              {"fy_options", std::move(options)},
              {"allocated", money_text(ledger.manual_budget_allocated)},
              {"has_allocation", shows_positive(ledger.manual_budget_allocated)},
              {"medicine", std::move(medicine)},
              {"surgical", std::move(surgical)},
              {"open", !shows_positive(ledger.manual_budget_allocated) || typed != nullptr},
              {"refused_note", refused_note.empty() ? json(false) : json(refused_note)}};
}

// Starts from the raw aggregation name, so one outside kAggregations still gives a title. A count
// has no metric in its title: it reads "Count of rows by Quarter", where a sum reads "Sum of Cost
// by Quarter".
std::string report_title(const analysis::ReportConfig& config, const Labels& label) {
  std::string agg = config.aggregation;
  for (const auto& a : kAggregations) {
    if (a.value == config.aggregation) agg = a.label;
  }
  std::string title = agg;
  if (config.aggregation != "count" && !config.metric_column.empty())
    title += " of " + label(config.metric_column);
  return title + " by " + label(config.group_by_column);
}

// The form choices follow report_settings, which is what was asked for; the table follows
// runtime_report, which is what came out. In the result, built tells whether a grouping column was
// chosen and ok whether the report succeeded, so the page can tell no report from a failed one.
json report_view(const DashboardData& d, const Labels& label) {
  const ReportSettings& rs = d.report_settings;
  json group_options = json::array();
  json metric_options = json::array();
  for (const auto& col : d.columns) {
    group_options.push_back({{"value", col.canonical},
                             {"label", label(col.canonical)},
                             {"selected", col.canonical == rs.group_by_column}});
    metric_options.push_back({{"value", col.canonical},
                              {"label", label(col.canonical)},
                              {"selected", col.canonical == rs.metric_column}});
  }
  json agg_options = json::array();
  for (const auto& a : kAggregations) {
    agg_options.push_back({{"value", a.value}, {"label", a.label}, {"selected", a.value == rs.aggregation}});
  }

  const analysis::RuntimeReport& report = d.runtime_report;
  bool money = false;
  json rows = json::array();
  std::string title;
  if (report.ok && report.config) {
    const auto& config = *report.config;
    // Counting the rows of a money column gives a number and not rupees, so both counts are
    // excluded.
    money = is_money_column(config.metric_column) && config.aggregation != "count" &&
            config.aggregation != "count_distinct";
    title = report_title(config, label);
    double peak = 0;
    // Absolute values let a large negative row set the scale, which keeps the bars between 0 and
    // 100.
    for (const auto& r : report.rows) peak = std::max(peak, std::fabs(r.value));
    for (const auto& r : report.rows) {
      // With a peak of 200 a value of -50 gets a bar of 25. When every value is zero the peak is
      // 0, and dividing 0 by 0 would give NaN.
      const int bar = peak > 0 ? static_cast<int>(std::lround(std::fabs(r.value) / peak * 100)) : 0;
      rows.push_back({{"group", r.group},
                      {"value", money ? money_text(r.value) : figure_text(r.value)},
                      {"money", money},
                      {"bar", bar}});
    }
  }
  return json{{"group_options", std::move(group_options)},
              {"metric_options", std::move(metric_options)},
              {"agg_options", std::move(agg_options)},
              {"limit", std::to_string(rs.limit)},
              {"max_limit", analysis::MAX_REPORT_LIMIT},
              {"ok", report.ok},
              {"built", !rs.group_by_column.empty()},
              {"message", report.message},
              {"title", title},
              {"rows", std::move(rows)},
              {"has_rows", !report.rows.empty()},
              {"value_label", title.empty() ? std::string("Value") : title.substr(0, title.find(" by "))},
              {"group_label", report.config ? label(report.config->group_by_column) : std::string("Group")}};
}

// Each preset shows its own saved filters as chips, independent of the filters now on the page.
json presets_view(const DashboardData& d, const Labels& label) {
  json list = json::array();
  for (const auto& p : d.presets) {
    // Made text once, because it is joined into the open link and the delete action as well as
    // given by itself.
    const std::string id = std::to_string(p.id);
    list.push_back(
        {{"id", id},
         {"name", p.name},
         {"group_by", label(p.group_by_column)},
         {"metric", p.metric_column && !p.metric_column->empty() ? label(*p.metric_column) : std::string()},
         {"aggregation", p.aggregation},
         {"created_at", p.created_at},
         {"filter_chips", filter_chips(p.filters, label)},
         {"open_href", "/?preset_id=" + id},
         {"delete_action", "/presets/delete/" + id},
         {"selected", d.selected_preset && d.selected_preset->id == p.id}});
  }
  // Set when an id was asked for but no preset was loaded for it. An id of 0 counts as none asked
  // for.
  const bool missing = d.selected_preset_id && *d.selected_preset_id != 0 && !d.selected_preset;
  return json{{"list", std::move(list)},
              {"empty", d.presets.empty()},
              {"missing", missing},
              {"missing_id", d.selected_preset_id ? std::to_string(*d.selected_preset_id) : std::string()},
              {"selected_name", d.selected_preset ? json(d.selected_preset->name) : json(false)}};
}

// An empty active_fy means no single year applies, so the scope names all of them; page_view words
// rows_scope in the same way.
json source_files_view(const DashboardData& d) {
  return json{{"rows_html", source_file_rows_html(d.source_files, d.issue_totals)},
              {"empty", d.source_files.empty()},
              {"scope", d.active_fy.empty() ? std::string("all fiscal years") : d.active_fy}};
}

// The latest run's files by name with what became of each; open when any file needs a look
// (failed, damaged, no rows, left for later).
json outcomes_view(const std::optional<ingest::RunOutcomes>& run) {
  // Without files only the any key exists, so the template has to test it before it reads the
  // others.
  if (!run || run->files.empty()) return json{{"any", false}};
  using ingest::Outcome;
  // Every outcome handled below adds to one of the first four counts. marked is counted on top of
  // them, so a stored file can be in both.
  long long stored = 0, skipped = 0, later = 0, trouble = 0, marked = 0;
  json files = json::array();
  for (const ingest::FileOutcome& f : run->files) {
    std::string kind;
    // There is no default case: an outcome not listed here would leave kind empty and appear in no
    // count, so a new one needs its own case.
    switch (f.outcome) {
      case Outcome::stored:
        ++stored;
        kind = "stored";
        break;
      case Outcome::already_ingested:
      case Outcome::same_bytes:
        ++skipped;
        kind = "skipped";
        break;
      case Outcome::still_being_written:
        ++later;
        kind = "later";
        break;
      // A file without item rows is counted with the failures but keeps a kind of its own.
      case Outcome::no_item_rows:
        ++trouble;
        kind = "empty";
        break;
      case Outcome::failed:
      case Outcome::damaged:
        ++trouble;
        kind = "failed";
        break;
    }
    // A check that found a difference starts with a warning sign.
    if (f.checks.find("\u26A0") != std::string::npos) {
      ++marked;
      // Added to the outcome's word instead of replacing it, so a stored file with a difference
      // has the kind "stored marked".
      kind += " marked";
    }
    // The file name is given as it is for display and encoded only inside the link, where a space
    // or an ampersand would break the query.
    files.push_back(json{{"name", f.file_name},
                         {"text", ingest::describe_outcome(f)},
                         {"kind", kind},
                         {"checks", f.checks},
                         {"check_url", "/source-file/check?source_file=" + shell::url_encode(f.file_name)}});
  }
  // The stored count is given even when it is 0, the others only above 0. The marked files follow
  // a semicolon because they are already part of the counts before it: "3 stored, 1 skipped; 2
  // with a check to look at".
  std::string summary = std::to_string(stored) + " stored";
  if (trouble > 0) summary += ", " + std::to_string(trouble) + " without rows or failed";
  if (later > 0) summary += ", " + std::to_string(later) + " left for a later load";
  if (skipped > 0) summary += ", " + std::to_string(skipped) + " skipped";
  if (marked > 0) summary += "; " + std::to_string(marked) + " with a check to look at";
  const char* kind = run->run_kind == "upload"      ? "upload"
                     : run->run_kind == "automatic" ? "fixed folder"
                                                    : "folder";
  // A marked check opens the list as well, even if every file was stored. Skipped files alone
  // leave it closed.
  return json{{"any", true},
              {"open", trouble > 0 || later > 0 || marked > 0},
              {"ran_at", normalise::local_display_time(run->ran_at)},
              {"kind", kind},
              {"summary", summary},
              {"files", files}};
}

// The status is loosely typed JSON, so each value is tested for presence and type before it is
// read. A missing or wrongly typed one gives an empty text or "0" and does not throw.
json status_view(const DashboardData& d) {
  const json& s = d.ingestion_status;
  // The order of the tests matters: reading an absent key from a const json with [] is undefined,
  // so contains has to come first.
  const bool has_run = s.is_object() && s.contains("ingested_at") && s["ingested_at"].is_string();
  auto text = [&](const char* key) {
    return s.is_object() && s.contains(key) && s[key].is_string() ? s[key].get<std::string>() : std::string();
  };
  // Only an integer passes; a number held as text or with a fraction gives "0".
  auto count = [&](const char* key) {
    return s.is_object() && s.contains(key) && s[key].is_number_integer()
               ? std::to_string(s[key].get<long long>())
               : std::string("0");
  };
  return json{{"has_run", has_run},
              {"folder_path", text("folder_path")},
              {"files_count", count("files_count")},
              {"rows_count", count("rows_count")},
              {"ingested_at", normalise::local_display_time(text("ingested_at"))},
              {"outcomes", outcomes_view(d.latest_outcomes)}};
}

}  // namespace

// Empty parts of the range are left out, so no parameter is sent without a value. budget_fy is the
// year that was requested, not active_fy: carrying a default year would turn it into an explicit
// choice on the next request.
QueryPairs filter_parameters(const DashboardData& d) {
  QueryPairs pairs;
  for (const auto& [column, value] : d.filters.entries()) pairs.emplace_back("f_" + column, value);
  if (!d.range.from_date.empty()) pairs.emplace_back("from_date", d.range.from_date);
  if (!d.range.to_date.empty()) pairs.emplace_back("to_date", d.range.to_date);
  if (!d.range.date_column.empty()) pairs.emplace_back("date_column", d.range.date_column);
  if (!d.requested_budget_fy.empty()) pairs.emplace_back("budget_fy", d.requested_budget_fy);
  return pairs;
}

// Names and values are encoded one by one, so an ampersand inside a value cannot start a new pair.
// No pairs give an empty string, which callers test before they add a question mark.
std::string query_string(const QueryPairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out.push_back('&');
    out += shell::url_encode(name);
    out.push_back('=');
    out += shell::url_encode(value);
  }
  return out;
}

// Works on a copy of the stored list, so the loaded data stays as it was. A column without stored
// choices starts from an empty list.
std::vector<std::string> offered_choices(const DashboardData& d, const std::string& column) {
  std::vector<std::string> choices;
  for (const auto& [name, values] : d.filter_values) {
    if (name == column) choices = values;
  }
  // The stored choice list never holds Q1.
  if (column == "quarter" && std::find(choices.begin(), choices.end(), "Q1") == choices.end()) {
    // Goes to the front to keep the quarters in order: Q2, Q3 becomes Q1, Q2, Q3.
    choices.insert(choices.begin(), "Q1");
  }
  const std::string* current = d.filters.find(column);
  // Without this a current value outside the list could not be selected, and applying the filters
  // again would drop it. The token is left out because filters_view shows it by other means.
  if (current && *current != storage::HAS_VALUE_FILTER_TOKEN &&
      std::find(choices.begin(), choices.end(), *current) == choices.end()) {
    choices.push_back(*current);
  }
  return choices;
}

// The filter pairs are derived once and then left unchanged, since the form fields, the exports
// and the rows link all read them. The ledger and sheet variants are made from copies.
json page_view(const DashboardData& d) {
  const Labels label(d.columns);
  const QueryPairs filter_pairs = filter_parameters(d);
  const std::string filter_query = query_string(filter_pairs);

  json view = json::object();
  view["cards"] = cards_view(d);
  view["filters"] = filters_view(d, label);
  view["filter_fields"] = name_value_list(filter_pairs);
  // The ledger's year picker sends its own budget_fy with the other filters.
  QueryPairs ledger_pairs = filter_pairs;
  std::erase_if(ledger_pairs, [](const auto& pair) { return pair.first == "budget_fy"; });
  view["ledger_fields"] = name_value_list(ledger_pairs);
  view["export_href"] = "/export/excel" + (filter_query.empty() ? std::string() : "?" + filter_query);
  QueryPairs sheet_pairs = filter_pairs;
  // With layout in the list the query cannot be empty, so the question mark below needs no test,
  // unlike in export_href.
  sheet_pairs.emplace_back("layout", "sheet");
  view["export_sheet_href"] = "/export/excel?" + query_string(sheet_pairs);
  view["rows"] = rows_view(d, label, filter_query);
  view["budget"] = budget_view(d);
  view["report"] = report_view(d, label);
  view["presets"] = presets_view(d, label);
  view["source_files"] = source_files_view(d);
  view["status"] = status_view(d);
  view["has_institution"] = !d.settings.institution_name.empty();
  view["has_fixed_folder"] = !d.settings.fixed_pdf_folder.empty();
  // A count of zero becomes false, so the template can leave the figure out.
  view["fixed_folder_pdfs"] =
      d.fixed_folder_pdfs > 0 ? json(std::to_string(d.fixed_folder_pdfs)) : json(false);
  // The rate is a fraction. figure_text also removes the rounding remainder of the product: 0.07 *
  // 100 is 7.000000000000001 as a double and shows as 7.
  view["service_charge_percent"] = figure_text(analysis::SERVICE_CHARGE_RATE * 100);
  view["rows_scope"] = d.active_fy.empty() ? std::string("all fiscal years") : d.active_fy;
  // The charts are placed inside a script element, where a medicine name containing a closing
  // script tag would end the element early if the JSON were written unescaped.
  view["chart_json"] = shell::script_json(analysis::insight_charts_json(d.insights));
  return view;
}

}  // namespace kav::dashboard
