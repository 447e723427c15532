// The monitored run flow: set-up with the monitor, watched probe, verdict.
#include "main/monitored_run.hpp"

#include <optional>
#include <utility>

#include "errors/console.hpp"
#include "errors/fatal_stop.hpp"
#include "errors/quoted.hpp"
#include "errors/text_sink.hpp"
#include "keys/server_key.hpp"
#include "main/failure_hints.hpp"
#include "main/report_text.hpp"
#include "probe/endpoint.hpp"
#include "probe/ledger_status.hpp"
#include "probe/socket_monitor.hpp"
#include "probe/socket_setup.hpp"
#include "probe/watched_probe.hpp"

namespace curve_probe {
namespace {

// Takes the progress lines of the machine formats, which carry the report alone.
class DiscardSink final : public TextSink {
 public:
  [[nodiscard]] bool write(std::string_view /*text*/) override { return true; }
};

}  // namespace

void run_monitored_flow(const ProbeOptions& options, const ReportOptions& report_options,
                        RunReport& report) {
  report.endpoint = make_endpoint(options.zmq_ip, options.zmq_port);
  // The key first, so that a malformed --dest is told apart from what follows; the set-up
  // derives it once more, as in the plain run.
  report.if_stopped = Reason::InvalidKey;
  report.server_key = encode_server_key_z85(derive_curve_server_key(options.dest));
  report.if_stopped = Reason::InternalError;

  const bool text = report_options.output == OutputFormat::Text;
  const bool explain = text && report_options.explain;
  DiscardSink discarded;
  std::optional<ScopedOutputCapture> quiet;
  if (!text) quiet.emplace(discarded);
  if (explain) print_line(server_key_line(*report.server_key));

  // Declared before the socket: the socket closes first, then the monitor, then the context.
  std::optional<SocketMonitor> monitor;
  auto connected = connect_to_node(
      options.dest, options.zmq_ip, options.zmq_port, [&monitor](ZmqSocket& socket) {
        auto attached = SocketMonitor::attach(socket);
        if (!attached)
          fatal_stop("attaching the socket monitor failed: " + attached.error().text());
        monitor.emplace(std::move(attached).value());
      });
  if (!connected) {
    report.if_stopped = Reason::InvalidAddress;
    report.stop_context = connected.error();
    fatal_stop(quoted(connected.error()));
  }
  ZmqSocket& socket = connected.value();

  // The probe's fatal stop for a wait too long to count in milliseconds is a bad option value.
  report.if_stopped = wait_in_ms(options.timeout) ? Reason::InternalError : Reason::InvalidOption;
  WatchSettings settings;
  settings.timeout = options.timeout;
  settings.tries_count = options.tries_count;
  settings.fail_fast = report_options.fail_fast;
  if (explain) {
    settings.on_event = [](const TimedEvent& timed) { print_line(event_line(timed)); };
    settings.on_reply = [](std::int64_t t_us) { print_line(reply_line(t_us)); };
  }
  const WatchedProbe probe =
      check_ledger_status_watched(socket, *monitor, report.diagnosis, settings);
  report.if_stopped = Reason::InternalError;
  report.tries = probe.waits;
  report.reason = report.diagnosis.reason();
  report.detail = report.diagnosis.detail();

  if (probe.status) {
    print_line("ZMQ CONNECTION IS POSSIBLE!!!");
  } else {
    print_line("Error: " + probe.status.error());
    print_failure_hints(options.dest, options.zmq_ip, options.zmq_port);
  }
}

}  // namespace curve_probe
