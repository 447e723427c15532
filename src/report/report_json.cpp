// Building the report object.
#include "report/report_json.hpp"

#include <optional>

#include "probe/connection/socket_monitor.hpp"
#include "report/path_report.hpp"
#include "report/reason_text.hpp"

namespace curve_probe {
namespace {

// Turns a probe's outcome into an ordered JSON object, and that object into one line of text.
// report_json hands the run's outcome to probe_json, which sets the keys in the order they appear
// in the output, and json_line serializes the result. The optional helpers turn an empty value
// into null, so the keys they fill are present even when nothing is known. No state is kept
// between calls.
nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

// Dividing by a double keeps the fraction: 497 microseconds become 0.497, where integer division
// would give 0.
nlohmann::ordered_json milliseconds(std::int64_t us) { return static_cast<double>(us) / 1000.0; }

nlohmann::ordered_json optional_ms(const std::optional<std::int64_t>& us) {
  return us ? milliseconds(*us) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json optional_count(const std::optional<std::int64_t>& count) {
  return count ? nlohmann::ordered_json(*count) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json ledger_json(const std::optional<PoolLedger>& ledger) {
  if (!ledger) return nullptr;
  return {{"message", ledger->message},
          {"id", ledger->id},
          {"size", ledger->size},
          {"root", ledger->root},
          {"view_no", optional_count(ledger->view_no)},
          {"pp_seq_no", optional_count(ledger->pp_seq_no)}};
}

nlohmann::ordered_json probe_json(const ProbeOutcome& outcome, const InputNames& names) {
  nlohmann::ordered_json json;
  json["endpoint"] = optional_text(outcome.endpoint);
  json["possible"] = outcome.possible();
  json["reason"] = reason_code(outcome.reason);
  json["detail"] = reason_sentence(outcome, names);
  json["server_key"] = optional_text(outcome.server_key);
  json["tries"] = outcome.tries;
  json["timings_ms"] = {{"tcp_connect", optional_ms(outcome.timings.tcp_connect_us)},
                        {"handshake", optional_ms(outcome.timings.handshake_us)},
                        {"reply", optional_ms(outcome.timings.reply_us)}};
  // Made an array explicitly, so that a run without events gives [] and not null, which is what a
  // default-constructed value would be.
  nlohmann::ordered_json events = nlohmann::ordered_json::array();
  for (const TimedEvent& timed : outcome.events) {
    events.push_back({{"t_ms", milliseconds(timed.t_us)},
                      {"event", event_name(timed.event.event)},
                      {"value", timed.event.value}});
  }
  json["events"] = std::move(events);
  if (outcome.greeting) {
    json["greeting"] = {{"version", outcome.greeting->version},
                        {"mechanism", outcome.greeting->mechanism},
                        {"as_server", outcome.greeting->as_server}};
  } else {
    json["greeting"] = nullptr;
  }
  json["ledger"] = ledger_json(outcome.ledger);
  // Unlike greeting and ledger, which become null when empty, this key is left out altogether
  // unless a trace was asked for.
  if (outcome.trace_asked) json["path"] = path_json(outcome.path);
  return json;
}

std::string json_line(const nlohmann::ordered_json& value) {
  // An indent of -1 selects the compact form without line breaks, and false leaves non-ASCII
  // characters unescaped. The replace handler matters: the default one throws on invalid UTF-8.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string report_json(const RunReport& report) {
  return json_line(probe_json(report.outcome, command_line_names()));
}

}  // namespace curve_probe
