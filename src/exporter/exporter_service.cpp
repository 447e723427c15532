// The endpoints' answers.
#include "exporter/exporter_service.hpp"

#include <utility>

#include "errors/quoted.hpp"
#include "exporter/probe_metrics.hpp"
#include "exporter/service_discovery.hpp"
#include "exporter/status_page.hpp"
#include "probe/address/endpoint.hpp"
#include "report/input_names.hpp"
#include "report/node_stack_text.hpp"
#include "version/version.hpp"

namespace curve_probe::exporter {
namespace {

// Ends the line itself, so callers pass their text without a newline.
HttpReply plain(int status, std::string line) {
  return {status, std::string(PLAIN_TEXT_TYPE), std::move(line) + "\n"};
}

// Holds one of the `limit` places for a probe, or none when every place is taken.
class ProbePlace {
 public:
  ProbePlace(std::atomic<std::size_t>& count, std::size_t limit) : count_(count) {
    // fetch_add returns the count before the addition, so testing and taking are one atomic step.
    // With a limit of 2, the callers that see 0 and 1 hold a place; one that sees 2 does not, and
    // gives its addition back at once. The count may thus pass the limit for a moment, but the
    // places held never do.
    held_ = count_.fetch_add(1) < limit;
    if (!held_) count_.fetch_sub(1);
  }
  ~ProbePlace() {
    if (held_) count_.fetch_sub(1);
  }
  // A copy would give the same place back twice and let the count fall below the probes really
  // under way.
  ProbePlace(const ProbePlace&) = delete;
  ProbePlace& operator=(const ProbePlace&) = delete;

  bool held() const noexcept { return held_; }

 private:
  std::atomic<std::size_t>& count_;
  bool held_;
};

}  // namespace

ExporterService::ExporterService(ServiceConfig config, ProbeRunner& runner,
                                 const TargetStore& targets, ExporterMetrics& metrics,
                                 ProbeHistory& history)
    : config_(config), runner_(runner), targets_(targets), metrics_(metrics), history_(history) {}

void ExporterService::probe(std::span<const QueryParam> params,
                            std::optional<std::string_view> scrape_timeout, int client_fd,
                            ProbeAnswer answer) {
  // The query is read before a place is taken, so a request that cannot be probed gets its 400 or
  // 403 even when every place is in use, and never counts as overloaded.
  auto query = read_probe_query(params, scrape_timeout, *targets_.current(), config_.defaults);
  if (!query) {
    metrics_.rejected(query.error().status == 403 ? Rejection::Forbidden : Rejection::BadRequest);
    answer(plain(query.error().status, std::move(query.error().reason)));
    return;
  }
  // Held until the probe's answer: shared, as the answer travels in a copyable function.
  auto place = std::make_shared<ProbePlace>(in_flight_, config_.max_probes);
  if (!place->held()) {
    metrics_.rejected(Rejection::Overloaded);
    answer(plain(503, "too many probes in flight (--max-probes " +
                          std::to_string(config_.max_probes) + "); try again later"));
    return;
  }

  // Worked out now, since the request is moved into the runner below and the metrics need the
  // protocol after the probe.
  const int ip_protocol = is_ipv6_literal(query.value().request.target.zmq_ip) ? 6 : 4;
  // Counted before the runner is asked: after its shutdown the runner calls back on this very
  // thread, inside start(), and the finish must not be counted ahead of the start.
  metrics_.probe_started();
  std::optional<InputNames> transcript;
  if (query.value().debug) {
    const ProbeTarget& target = query.value().request.target;
    TargetFields fields = TargetFields::TargetsFile;
    // An ad-hoc target did not come from the genesis file, so it keeps the targets-file field
    // names even when the exporter runs on one.
    if (config_.genesis && !query.value().ad_hoc) {
      fields = query.value().stack == PoolStack::Node ? TargetFields::GenesisNodeStack
                                                      : TargetFields::Genesis;
    }
    transcript = target_names(query.value().target, make_endpoint(target.zmq_ip, target.zmq_port),
                              "debug=true", fields);
  }
  // The request is moved out while the captures copy other members of the same query, so the order
  // in which the arguments are evaluated does not matter. The callback uses `this` on the engine's
  // thread, so the service must outlive every probe it starts. It is mutable because it resets its
  // own hold on the place.
  runner_.start(
      std::move(query.value().request), std::move(transcript), client_fd,
      [this, place, ip_protocol, name = query.value().target, ad_hoc = query.value().ad_hoc,
       debug = query.value().debug, stack = query.value().stack,
       answer = std::move(answer)](std::optional<ProbeResult> ran) mutable {
        // The place is free before anyone hears of the result.
        place.reset();
        // An abandoned probe leaves no history record and no metrics text; the empty answer still
        // has to be given, so that the connection is not left waiting.
        if (!ran) {
          metrics_.probe_abandoned();
          answer(std::nullopt);
          return;
        }
        const ProbeResult& run = *ran;
        metrics_.probe_finished(probe_succeeded(run.outcome, stack));
        // A node port's refusal is its healthy answer: the page must not show it as a client's.
        history_.add(ProbeRecord{std::chrono::system_clock::now(),
                                 stack == PoolStack::Node ? name + " (node port)" : name, ad_hoc,
                                 run.outcome.reason, run.outcome.elapsed_us});
        // Rendered ahead of the debug choice because both answers carry it: alone as the scrape's
        // body, or at the end of the debug text.
        std::string metrics_text = render_probe_metrics(run.outcome, ip_protocol, stack);
        if (!debug) {
          answer(HttpReply{200, std::string(PROMETHEUS_TEXT_TYPE), std::move(metrics_text)});
          return;
        }
        std::string body =
            "Probe of " + name + (stack == PoolStack::Node ? "'s node port\n" : "\n");
        for (const std::string& line : run.transcript) body += line + "\n";
        // On a node port a refusal is the healthy answer: say what the outcome proves.
        if (stack == PoolStack::Node) {
          body += std::string(
                      node_port_verdict(node_admission(run.outcome.reason, run.outcome.timings))) +
                  "\n";
        }
        body += "\nMetrics that would have been returned:\n\n" + metrics_text;
        answer(HttpReply{200, std::string(PLAIN_TEXT_TYPE), std::move(body)});
      });
}

HttpReply ExporterService::metrics() const {
  return {200, std::string(PROMETHEUS_TEXT_TYPE), metrics_.render()};
}

HttpReply ExporterService::service_discovery(std::span<const QueryParam> params) const {
  PoolStack stack = PoolStack::Client;
  // At most one round completes: with two or more parameters the first round already returns 400.
  // Without parameters the loop is skipped and the client stack stands; "stack=node" passes once
  // and sets Node.
  for (const QueryParam& param : params) {
    const auto named = param.key == "stack" ? stack_named(param.value) : std::nullopt;
    if (!named || params.size() > 1) {
      return plain(400, param.key == "stack"
                            ? "stack " + quoted(param.value) + " is not client or node"
                            : "/sd takes one parameter, stack (client or node)");
    }
    stack = *named;
  }
  HttpReply reply{200, std::string(JSON_TYPE), {}};
  // The renderer works on the list handed to it and does not ask for the current one again, so a
  // list replaced meanwhile by a reload cannot be mixed into the body kept for this one.
  reply.shared_body = service_discovery_.body_for(
      targets_.current(), stack_name(stack),
      [stack](const TargetList& targets) { return render_service_discovery(targets, stack); });
  return reply;
}

HttpReply ExporterService::healthy() { return plain(200, "OK"); }

HttpReply ExporterService::status_page() const {
  const StatusPageInfo info{version_line("curve-probe-exporter"), config_.defaults.allow_ad_hoc,
                            config_.history};
  // Built afresh for each request from the targets in force and the recent probes; only the
  // version line and the configured values in `info` stay the same throughout.
  return {200, std::string(HTML_TYPE),
          render_status_page(*targets_.current(), history_.recent(), info)};
}

}  // namespace curve_probe::exporter
