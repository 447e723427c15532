// The steps of one probe. Each try ends at its deadline or when one frame has been received; the
// request goes out once and later tries only wait longer for its reply.
#include "probe/probe_run.hpp"

#include <sodium.h>
#include <sys/socket.h>

#include <algorithm>
#include <utility>

#include "errors/fatal_stop.hpp"
#include "errors/utf8.hpp"
#include "probe/endpoint.hpp"
#include "probe/ledger_status.hpp"

namespace curve_probe {
namespace {

// Further than any wait an operator means; keeps the clock's arithmetic inside its range.
constexpr std::int64_t LONGEST_DEADLINE_MS = std::int64_t{100} * 365 * 24 * 3600 * 1000;

// libzmq's default ZMQ_RECONNECT_IVL, which the set-up leaves as it is: how long libzmq waits
// before it looks a name up again, plus up to as much again at random.
constexpr std::uint32_t RECONNECT_IVL_MS = 100;

std::optional<ProbeClock::time_point> deadline_after(ProbeClock::time_point start,
                                                     std::int64_t ms) {
  if (ms < 0) return std::nullopt;  // a negative wait has no limit, as zmq_poll takes it
  return start + std::chrono::milliseconds(std::min(ms, LONGEST_DEADLINE_MS));
}

}  // namespace

ProbeRun::ProbeRun(ProbeId id, ProbeRequest request)
    : id_(id), request_(std::move(request)), started_(ProbeClock::now()) {
  outcome_.endpoint = make_endpoint(request_.target.zmq_ip, request_.target.zmq_port);
}

bool ProbeRun::start(const ZmqContext& context, ProbeListener& listener) {
  const bool own_lookup = request_.settings.resolve_names && is_host_name(request_.target.zmq_ip) &&
                          is_port_number(request_.target.zmq_port);
  // First of all, so that a name the hosts file answers is often known by the end of the set-up,
  // and the probe connects at once, as libzmq would, with no round of the engine's between
  // (bench/README.md, resolve_pools). A probe that waits for room keeps its look-up.
  if (own_lookup && !lookup_) start_lookup();
  // Every socket first, before anything is reported: where libzmq has no room, the probe waits.
  auto made = make_client_socket(context);
  if (!made) return false;
  if (request_.settings.diagnose) {
    auto attached = SocketMonitor::attach(made.value(), id_);
    if (!attached) {
      if (attached.error().kind() == ZmqErrorKind::Emfile) return false;
      fatal_stop("attaching the socket monitor failed: " + attached.error().text());
    }
    monitor_.emplace(std::move(attached).value());
  }
  started_ = ProbeClock::now();
  if (request_.settings.time_limit) limit_ = started_ + *request_.settings.time_limit;
  SetupSteps steps;
  steps.server_key_derived = [this, &listener](std::string_view key) {
    outcome_.server_key = std::string(key);
    listener.server_key_derived(id_, key);
  };
  steps.connecting = [this, &listener](std::string_view endpoint) {
    outcome_.endpoint = std::string(endpoint);
    listener.connecting(id_, endpoint);
  };
  if (monitor_) {
    steps.before_connect = [this](ZmqSocket&) { monitor_->restart_clock(); };
  }
  if (own_lookup) {
    start_with_lookup(std::move(made).value(), steps, listener);
    return true;
  }
  auto connected = connect_to_node(std::move(made).value(), request_.target, steps);
  if (!connected) {
    monitor_.reset();
    outcome_.connect_error = connected.error();
    listener.connect_failed(id_, connected.error());
    finish(listener);
    return true;
  }
  socket_.emplace(std::move(connected).value());
  listener.connected(id_);

  if (auto sent = socket_->send_frame(LEDGER_STATUS_REQUEST); !sent) {
    const std::string text = sent.error().text();
    outcome_.send_error = text;
    diagnosis_.send_failed(text);
    listener.send_failed(id_, text);
    finish(listener);
    return true;
  }
  listener.sent(id_);
  begin_try(listener);
  return true;
}

void ProbeRun::start_with_lookup(ZmqSocket socket, const SetupSteps& steps,
                                 ProbeListener& listener) {
  set_up_client_socket(socket, request_.target, steps);
  socket_.emplace(std::move(socket));
  // The step times count from here, where they count from in every probe: right before the
  // connect (which starts libzmq's own look-up of a name).
  if (monitor_) monitor_->restart_clock();
  // libzmq would take the endpoint and queue the request at once, to go out once connected; here
  // the probe holds both until the address is known (connect_to). The listener hears the same.
  listener.connected(id_);
  listener.sent(id_);
  begin_try(listener);
  if (ended_) return;
  // Whether the look-up has ended: advance() reads its own flag, not the descriptor.
  look_up(listener, ZMQ_POLLIN);
}

void ProbeRun::start_lookup() {
  // IPv4 alone, as libzmq looks a name up on a socket without ZMQ_IPV6 (the set-up sets it for
  // IPv6 literals only). The probe's own waits end the look-up: report() lets go of it.
  lookup_ =
      AsyncResolver::start(request_.target.zmq_ip, request_.target.zmq_port, waits_end(), AF_INET);
}

void ProbeRun::look_up(ProbeListener& listener, short revents) {
  if (lookup_) {
    lookup_->advance(revents);
  } else if (ProbeClock::now() >= *lookup_again_at_) {
    lookup_again_at_.reset();
    start_lookup();
  }
  if (!lookup_ || !lookup_->done()) return;
  const ResolveResult result = lookup_->result();
  lookup_.reset();
  if (!result.error) {
    connect_to(listener, result.addresses.front());  // the first, as libzmq takes it
    return;
  }
  // As libzmq's connecter does with a name that does not resolve: the retry reported with its
  // interval, then the next look-up. The diagnosis takes it as it takes libzmq's own report.
  const std::uint32_t interval_ms = RECONNECT_IVL_MS + randombytes_uniform(RECONNECT_IVL_MS);
  lookup_again_at_ = ProbeClock::now() + std::chrono::milliseconds(interval_ms);
  if (!monitor_) return;
  const TimedEvent retried{monitor_->elapsed_us(),
                           MonitorEvent{ZMQ_EVENT_CONNECT_RETRIED, interval_ms}};
  events_came_ = true;
  diagnosis_.observe(retried);
  listener.monitor_event(id_, retried);
}

void ProbeRun::connect_to(ProbeListener& listener, const SocketAddress& address) {
  connected_ip_ = address.ip_text();
  sent_in_last_round_ = true;
  if (auto connected = socket_->connect(make_endpoint(connected_ip_, request_.target.zmq_port));
      !connected) {
    outcome_.connect_error = connected.error().text();
    listener.connect_failed(id_, *outcome_.connect_error);
    end_before_connecting(listener);
    return;
  }
  if (auto sent = socket_->send_frame(LEDGER_STATUS_REQUEST); !sent) {
    const std::string text = sent.error().text();
    outcome_.send_error = text;
    diagnosis_.send_failed(text);
    listener.send_failed(id_, text);
    end_before_connecting(listener);
  }
}

void ProbeRun::end_before_connecting(ProbeListener& listener) {
  listener.try_ended(id_, try_index_, false);
  finish(listener);
}

void ProbeRun::begin_try(ProbeListener& listener) {
  if (try_index_ + 1 >= request_.settings.tries_count) {
    finish(listener);
    return;
  }
  ++try_index_;
  outcome_.tries = try_index_ + 1;
  listener.try_started(id_, try_index_, request_.settings.timeout);
  try_timeout_ms_ = wait_in_ms_or_stop(request_.settings.timeout);
  try_deadline_ = deadline_after(ProbeClock::now(), try_timeout_ms_);
}

void ProbeRun::end_try(ProbeListener& listener, bool replied) {
  listener.try_ended(id_, try_index_, replied);
  if (replied || settled()) {
    finish(listener);
    return;
  }
  begin_try(listener);
}

bool ProbeRun::settled() const noexcept {
  // A look at the wire under way is waited for: it takes a round trip, and it may say more.
  return request_.settings.fail_fast && !wire_ && diagnosis_.settled();
}

void ProbeRun::add_poll_items(std::vector<zmq_pollitem_t>& items) {
  items.push_back({socket_->handle(), 0, ZMQ_POLLIN, 0});
  if (monitor_) items.push_back({monitor_->handle(), 0, ZMQ_POLLIN, 0});
  if (lookup_) {
    items.push_back(lookup_->poll_item());
  } else if (wire_) {
    items.push_back(wire_->poll_item());
  }
}

void ProbeRun::handle(const zmq_pollitem_t* items, ProbeListener& listener) {
  events_came_ = false;
  sent_in_last_round_ = false;
  const short descriptor_revents = lookup_ || wire_ ? items[monitor_ ? 2 : 1].revents : short{0};
  // Events first: what the monitor reports happened before the frame it made possible.
  if (monitor_ && (items[1].revents & ZMQ_POLLIN) != 0) take_events(listener);
  if (lookup_ || lookup_again_at_) {
    look_up(listener, descriptor_revents);
    if (ended_) return;
  } else if (wire_ || diagnosis_.wants_wire_check()) {
    look_at_the_wire(listener, descriptor_revents);
  }
  if ((items[0].revents & ZMQ_POLLIN) != 0) {
    take_frame(listener);
    return;
  }
  if (settled()) {
    end_try(listener, false);
    return;
  }
  const ProbeClock::time_point now = ProbeClock::now();
  if (limit_ && now >= *limit_) {
    outcome_.cut_short = true;
    listener.try_ended(id_, try_index_, false);
    finish(listener);
    return;
  }
  // After events, look once more before the try ends: what is already queued is still taken.
  if (!events_came_ && try_deadline_ && now >= *try_deadline_) end_try(listener, false);
}

void ProbeRun::take_events(ProbeListener& listener) {
  while (monitor_->has_event()) {
    auto received = monitor_->receive();
    if (!received) fatal_stop("receiving a monitor event failed: " + received.error().text());
    if (!received.value()) continue;
    events_came_ = true;
    diagnosis_.observe(*received.value());
    listener.monitor_event(id_, *received.value());
  }
}

ProbeClock::time_point ProbeRun::waits_end() const noexcept {
  // The tries left after this one, each as long as this one.
  const std::int64_t left = request_.settings.tries_count - 1 - try_index_;
  const std::int64_t more_ms = try_timeout_ms_ > 0 && left > 0
                                   ? std::min(LONGEST_DEADLINE_MS / left, try_timeout_ms_) * left
                                   : 0;
  std::optional<ProbeClock::time_point> end = try_deadline_;
  if (end) end = *end + std::chrono::milliseconds(more_ms);
  if (limit_ && (!end || *limit_ < *end)) end = limit_;
  return end ? *end : ProbeClock::now() + std::chrono::milliseconds(LONGEST_DEADLINE_MS);
}

void ProbeRun::look_at_the_wire(ProbeListener& listener, short revents) {
  if (!wire_) {
    // A short look: a libzmq peer answers a greeting within a round trip, and the look never
    // outlasts the probe's own waits.
    const ProbeClock::time_point deadline =
        std::min(ProbeClock::now() + DEFAULT_GREETING_WAIT, waits_end());
    // Where the probe looked the name up itself, the address libzmq was given: no second look-up.
    const std::string& ip = connected_ip_.empty() ? request_.target.zmq_ip : connected_ip_;
    wire_ = WireCheck::start(ip, request_.target.zmq_port, deadline);
    if (!wire_) {
      diagnosis_.wire_checked(std::nullopt);
      return;
    }
  } else {
    wire_->advance(revents);
  }
  if (!wire_->done()) return;
  const std::optional<TcpCheckResult>& result = wire_->result();
  if (result) {
    if (has_summary(result->greeting)) outcome_.greeting = summarize(result->greeting);
    listener.wire_checked(id_, *result, now_us());
  }
  diagnosis_.wire_checked(result ? wire_verdict(*result) : std::nullopt);
  wire_.reset();
}

void ProbeRun::take_frame(ProbeListener& listener) {
  // One frame per try: the next frame of the same reply is left for the next try.
  auto frame = socket_->receive();
  if (!frame) {
    end_try(listener, false);
    return;
  }
  const auto bytes = frame.value().bytes();
  if (!is_valid_utf8(bytes)) {
    diagnosis_.bad_reply_received();
    listener.bad_frame(id_, bytes);
    end_try(listener, false);
    return;
  }
  const std::int64_t t_us = now_us();
  outcome_.replied = true;
  diagnosis_.reply_received(t_us);
  listener.reply_received(id_, t_us);
  end_try(listener, true);
}

std::optional<ProbeClock::time_point> ProbeRun::next_deadline() const noexcept {
  if (events_came_) return ProbeClock::now();  // look once more at once
  std::optional<ProbeClock::time_point> next = try_deadline_;
  for (const auto& other :
       {limit_, wire_ ? std::optional(wire_->deadline()) : std::nullopt, lookup_again_at_}) {
    if (other && (!next || *other < *next)) next = other;
  }
  return next;
}

void ProbeRun::cut_short(ProbeListener& listener, Reason reason, const std::string& context) {
  if (ended_) return;
  outcome_.cut_short = true;
  if (try_index_ >= 0 && socket_) listener.try_ended(id_, try_index_, false);
  settle();
  outcome_.reason = reason;
  outcome_.detail_context = context;
  outcome_.empty_input.reset();
  report(listener);
}

void ProbeRun::finish(ProbeListener& listener) {
  settle();
  report(listener);
}

void ProbeRun::report(ProbeListener& listener) {
  listener.finished(id_, outcome_);
  wire_.reset();
  lookup_.reset();
  lookup_again_at_.reset();
  if (monitor_ && socket_) SocketMonitor::stop(*socket_);
  socket_.reset();
  monitor_.reset();
}

void ProbeRun::settle() {
  ended_ = true;
  const ProbeSettings& settings = request_.settings;
  const ProbeTarget& target = request_.target;
  if (outcome_.connect_error || (target.zmq_ip.empty() && !outcome_.replied)) {
    // Named plainly: libzmq would take an empty host for a name that does not resolve.
    outcome_.reason = Reason::InvalidAddress;
    if (target.zmq_port.empty()) {
      outcome_.empty_input = ProbeInput::Port;
    } else if (target.zmq_ip.empty()) {
      outcome_.empty_input = ProbeInput::Address;
    } else {
      outcome_.detail_context = *outcome_.connect_error;
    }
  } else if (!outcome_.replied && !outcome_.send_error &&
             (settings.tries_count < 1 || settings.timeout == 0)) {
    // Nothing was waited for, so nothing the monitor saw says anything about the node.
    outcome_.reason = Reason::NoWait;
  } else {
    outcome_.reason = diagnosis_.reason();
    outcome_.detail_context = diagnosis_.detail_context();
  }
  outcome_.timings = diagnosis_.timings();
  outcome_.events = diagnosis_.events();
  outcome_.elapsed_us =
      std::chrono::duration_cast<std::chrono::microseconds>(ProbeClock::now() - started_).count();
}

std::int64_t ProbeRun::now_us() const {
  if (monitor_) return monitor_->elapsed_us();
  return std::chrono::duration_cast<std::chrono::microseconds>(ProbeClock::now() - started_)
      .count();
}

}  // namespace curve_probe
