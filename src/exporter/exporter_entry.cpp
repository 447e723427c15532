// Start-up, the signal loop and the orderly stop.
#include "exporter/exporter_entry.hpp"

#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "errors/console.hpp"
#include "errors/fatal_stop.hpp"
#include "exporter/engine_runner.hpp"
#include "exporter/exporter_metrics.hpp"
#include "exporter/exporter_options.hpp"
#include "exporter/exporter_routes.hpp"
#include "exporter/exporter_service.hpp"
#include "exporter/host_port.hpp"
#include "exporter/http_server.hpp"
#include "exporter/probe_history.hpp"
#include "exporter/shutdown_order.hpp"
#include "exporter/target_list.hpp"
#include "exporter/web/web_access.hpp"
#include "pool/genesis_file.hpp"
#include "pool/pool_stack.hpp"
#include "pool/targets_file.hpp"
#include "posix/open_files_limit.hpp"
#include "posix/signal_fd.hpp"
#include "probe/engine/probe_engine.hpp"
#include "version/version.hpp"

namespace curve_probe::exporter {
namespace {

// Descriptors the process holds besides its probes and its connections: the standard streams,
// the context's threads and mailboxes, the epoll sets, the resolver's threads' work.
constexpr std::size_t RESERVED_DESCRIPTORS = 64;
// Where even getrlimit fails: the usual default soft limit.
constexpr std::size_t GUESSED_DESCRIPTOR_LIMIT = 1024;
// The connections served at once however few descriptors are left for them.
constexpr std::size_t FEWEST_SERVED_CONNECTIONS = 16;

void error_line(std::string_view text) {
  const std::string line = "curve-probe-exporter: " + std::string(text) + "\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
}

// A fixed threshold for glibc's mmap'd blocks, where its own would rise to the largest block
// freed so far: a node's frame (up to a scrape's 1 MiB) is then its own mapping, returned to the
// system when libzmq frees it, and frames of a node that flooded a scrape do not stay resident in
// the engines' heaps for the life of the process. Small blocks are pooled as before.
constexpr int MMAP_THRESHOLD_BYTES = 128 * 1024;

void keep_large_blocks_unpooled() { (void)::mallopt(M_MMAP_THRESHOLD, MMAP_THRESHOLD_BYTES); }

// How long a SIGHUP's re-read of the targets file, and of the web configuration with the files it
// names, may take each; a stop signal cuts it short sooner.
constexpr std::chrono::seconds REREAD_TIME_LIMIT{10};

// The file the targets come from: --targets, or the validators of --genesis.
struct TargetSource {
  std::string path;
  bool genesis = false;
};

std::optional<TargetSource> target_source(const ExporterOptions& options) {
  if (options.targets_file) return TargetSource{*options.targets_file, false};
  if (options.genesis_file) return TargetSource{*options.genesis_file, true};
  return std::nullopt;
}

Result<std::vector<PoolTarget>, TargetsError> load_from(const TargetSource& source,
                                                        const ReadLimit* limit) {
  if (!source.genesis) {
    return limit != nullptr ? load_targets(source.path, *limit) : load_targets(source.path);
  }
  auto pool = limit != nullptr ? load_genesis(source.path, *limit) : load_genesis(source.path);
  if (!pool) return Err{std::move(pool.error())};
  return std::move(pool.value().targets);
}

Result<std::shared_ptr<const TargetList>, TargetsError> load_target_list(
    const TargetSource& source, const ReadLimit* limit = nullptr) {
  auto targets = load_from(source, limit);
  if (!targets) return Err{std::move(targets).error()};
  return std::shared_ptr<const TargetList>(
      std::make_shared<TargetList>(std::move(targets).value()));
}

// The soft limit on open descriptors raised as far as the hard one; the limit in force. A limit
// that cannot be raised is worked within: fewer connections at once.
std::size_t raise_descriptor_limit() {
  const OpenFilesLimit limit = raise_open_files_limit(SIZE_MAX);
  if (limit.soft == 0) return GUESSED_DESCRIPTOR_LIMIT;
  return limit.soft;
}

Rejection rejection_of(Refusal why) {
  switch (why) {
    case Refusal::Oversized:
      return Rejection::Oversized;
    case Refusal::Slow:
      return Rejection::Slow;
    case Refusal::ConnectionLimit:
      return Rejection::ConnectionLimit;
  }
  return Rejection::Oversized;
}

std::string targets_count(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " target" : " targets");
}

// Each /sd answer made here rather than on the polling thread at its first request.
void render_service_discovery_ahead(const ExporterService& service) {
  for (const PoolStack stack : {PoolStack::Client, PoolStack::Node}) {
    (void)service.service_discovery(
        std::vector<QueryParam>{{"stack", std::string(stack_name(stack))}});
  }
}

int serve(const ExporterOptions& options) {
  keep_large_blocks_unpooled();
  TargetStore targets;
  const std::optional<TargetSource> source = target_source(options);
  if (source) {
    auto loaded = load_target_list(*source);
    if (!loaded) {
      error_line(loaded.error().text());
      return 1;
    }
    targets.replace(std::move(loaded).value());
  }
  std::unique_ptr<WebAccess> web;
  if (options.web_config_file) {
    auto loaded = load_web_config(*options.web_config_file);
    if (!loaded) {
      error_line(loaded.error().text());
      return 1;
    }
    web = std::make_unique<WebAccess>(*options.web_config_file, std::move(loaded).value());
  }

  // Blocked before any thread starts, so that every thread inherits the mask and the signals
  // wait for sigtimedwait below.
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, signal);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // Readable while a SIGINT or SIGTERM waits, so that a re-read of the targets file stops for it
  // (should signalfd fail, the re-read still ends at its time limit).
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  for (const int signal : {SIGINT, SIGTERM}) sigaddset(&stop_signals, signal);
  const auto stop_pending = SignalFd::open(stop_signals);
  const int stop_fd = stop_pending ? stop_pending.value().fd() : -1;

  const std::size_t descriptors = raise_descriptor_limit();
  HttpLimits limits;
  const std::size_t for_probes = options.max_probes * FILES_PER_PROBE + RESERVED_DESCRIPTORS;
  const std::size_t for_connections = descriptors > for_probes ? descriptors - for_probes : 0;
  limits.served_connections =
      std::clamp(for_connections, FEWEST_SERVED_CONNECTIONS, limits.served_connections);
  // Those beyond the ones served are held only to be answered 503.
  limits.held_connections = std::max(for_connections, limits.served_connections);

  ExporterMetrics metrics(project_version());
  ProbeHistory history(options.history);
  EngineRunner runner(EngineOptions{options.max_probes, 1}, options.engines);
  const ServiceConfig config{{options.timeout, options.tries_count, options.allow_ad_hoc},
                             options.max_probes,
                             options.history,
                             options.genesis_file.has_value()};
  ExporterService service(config, runner, targets, metrics, history);
  render_service_discovery_ahead(service);
  HttpServer server(limits, [&metrics](Refusal why) { metrics.rejected(rejection_of(why)); });
  install_routes(server, service, web.get());
  ShutdownOrder shutdown(server, runner, [&web] {
    if (web) web->stop_checks();
  });
  // HTTPS alone where the web configuration asks for it: the server then never answers in clear.
  if (web && web->serves_tls())
    server.set_tls({web->priorities(), &retrieve_server_certificate, &server_tls_session_ended});
  const auto port = server.listen(options.listen_host, options.listen_port);
  if (!port) {
    error_line("cannot listen on " +
               join_host_port(options.listen_host, std::to_string(options.listen_port)) + ": " +
               port.error().text());
    return 1;
  }
  print_line(std::string("curve-probe-exporter: listening on ") +
             (web && web->serves_tls() ? "https://" : "http://") +
             join_host_port(options.listen_host, std::to_string(port.value())) + "/ with " +
             targets_count(targets.current()->all().size()) +
             (options.allow_ad_hoc ? ", ad-hoc targets allowed" : "") +
             (web ? ", web configuration: " + web->summary() : ""));

  int status = 0;
  std::string why;
  while (why.empty()) {
    const timespec second{1, 0};
    const int signal = sigtimedwait(&signals, nullptr, &second);
    if (signal == SIGHUP && web) {
      const ReadDeadline deadline{std::chrono::steady_clock::now() + REREAD_TIME_LIMIT,
                                  REREAD_TIME_LIMIT, stop_fd};
      auto reloaded = web->reload(&deadline);
      if (reloaded) {
        print_line("curve-probe-exporter: SIGHUP: web configuration read from " +
                   *options.web_config_file + ": " + reloaded.value());
      } else {
        error_line("SIGHUP: keeping the web configuration in force: " + reloaded.error().text());
      }
    }
    if (signal == SIGHUP) {
      if (!source) {
        if (web) continue;
        print_line("curve-probe-exporter: SIGHUP: no --targets file to re-read");
        continue;
      }
      const ReadLimit limit{REREAD_TIME_LIMIT, stop_fd};
      auto loaded = load_target_list(*source, &limit);
      if (!loaded) {
        error_line("SIGHUP: keeping the " + targets_count(targets.current()->all().size()) +
                   " in force: " + loaded.error().text());
        continue;
      }
      const std::size_t count = loaded.value()->all().size();
      targets.replace(std::move(loaded).value());
      render_service_discovery_ahead(service);
      print_line("curve-probe-exporter: SIGHUP: " + targets_count(count) + " read from " +
                 source->path);
    } else if (signal == SIGINT || signal == SIGTERM) {
      why = signal == SIGINT ? "SIGINT" : "SIGTERM";
    } else if (auto failure = runner.failure()) {
      error_line("the probe engine stopped: " + *failure);
      why = "a fatal stop";
      status = FATAL_EXIT_STATUS;
    }
  }
  // Requests the server cut short at its stop were told to the metrics; nothing is left to say.
  (void)shutdown.stop(why);
  print_line("curve-probe-exporter: stopped on " + why);
  return status;
}

}  // namespace

int exporter_entry(int argc, const char* const* argv) {
  prepare_standard_streams();
  const std::vector<std::string_view> args(argv + std::min(argc, 1), argv + argc);
  const ExporterCommand command = parse_exporter_command_line(args);
  try {
    if (std::holds_alternative<ShowHelp>(command)) {
      print_line(EXPORTER_HELP_TEXT.substr(0, EXPORTER_HELP_TEXT.size() - 1));
      return 0;
    }
    if (std::holds_alternative<ShowVersion>(command)) {
      print_line(version_line("curve-probe-exporter"));
      return 0;
    }
    if (const auto* usage = std::get_if<UsageError>(&command)) {
      error_line(usage->message);
      error_line("try 'curve-probe-exporter --help'");
      return 2;
    }
    return serve(std::get<ExporterOptions>(command));
  } catch (const FatalStop& stop) {
    error_line(stop.diagnostic());
    return FATAL_EXIT_STATUS;
  }
}

}  // namespace curve_probe::exporter
