/*
 * Sends one authenticated GET to a loopback port and accepts the listener only if the reply, its
 * status and its JSON keys all match.
 */
#include "launcher/running_instance.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace kav::launcher {

bool is_our_running_instance(int port, const std::string& token) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(2, 0);
  client.set_read_timeout(2, 0);
  client.set_write_timeout(2, 0);
  client.set_bearer_token_auth(token);
  const auto res = client.Get("/api/ingestion-status");
  if (!res || res->status != 200) return false;
  // With exceptions off, malformed JSON yields a discarded value, which is_object() rejects.
  const nlohmann::json body = nlohmann::json::parse(res->body, nullptr, false);
  return body.is_object() && body.contains("files_count") && body.contains("rows_count") &&
         body.contains("ingested_at");
}

}  // namespace kav::launcher
