// Writing the report object.
#include "main/report_json.hpp"

#include <optional>

#include "main/json_writer.hpp"
#include "probe/socket_monitor.hpp"

namespace curve_probe {
namespace {

// Writes a run's report as one JSON object, going through a streaming writer from the first field
// to the last. Fields appear in the order of the calls, so moving a call changes the output. Each
// key must be followed by exactly one value; the two helpers keep to this by writing null where a
// value is absent.
void optional_text(JsonWriter& json, const std::optional<std::string>& text) {
  if (text) {
    json.string(*text);
  } else {
    json.null();
  }
}

void optional_ms(JsonWriter& json, const std::optional<std::int64_t>& us) {
  // Only a missing time becomes null; a measured 0 is written as a number.
  if (us) {
    json.milliseconds(*us);
  } else {
    json.null();
  }
}

}  // namespace

std::string report_json(const RunReport& report) {
  JsonWriter json;
  json.begin_object();
  json.key("endpoint");
  optional_text(json, report.endpoint);
  json.key("possible").boolean(report.possible());
  json.key("reason").string(reason_code(report.reason));
  json.key("detail").string(report.detail);
  json.key("server_key");
  optional_text(json, report.server_key);
  json.key("tries").integer(report.tries);

  const StepTimings& timings = report.diagnosis.timings();
  // The object opened here must be closed before the "events" key, or the events would end up
  // inside the timings.
  json.key("timings_ms").begin_object();
  json.key("tcp_connect");
  optional_ms(json, timings.tcp_connect_us);
  json.key("handshake");
  optional_ms(json, timings.handshake_us);
  json.key("reply");
  optional_ms(json, timings.reply_us);
  json.end_object();

  json.key("events").begin_array();
  for (const TimedEvent& timed : report.diagnosis.events()) {
    json.begin_object();
    // Stored in microseconds and converted by the writer, as the key promises milliseconds.
    json.key("t_ms").milliseconds(timed.t_us);
    json.key("event").string(event_name(timed.event.event));
    json.key("value").integer(timed.event.value);
    json.end_object();
  }
  json.end_array();
  json.end_object();
  return json.text();
}

}  // namespace curve_probe
