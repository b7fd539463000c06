#pragma once
// The latest ingestion run's status and its JSON endpoint.
#include <nlohmann/json.hpp>

#include "app/shell/exchange.hpp"

namespace kav::ingest {

// {folder_path, files_count, rows_count, ingested_at} of the run with the largest id;
// null/0/0/null when there is none. Runs no schema upkeep.
nlohmann::json latest_ingestion_status();

// GET /api/ingestion-status
void api_ingestion_status(shell::Exchange& ex);

}  // namespace kav::ingest
