// The steps of one probe. Each try ends at its deadline or when one frame has been received; the
// request goes out once and later tries only wait longer for its reply.
#include "probe/engine/probe_run.hpp"

#include <sodium.h>
#include <sys/socket.h>
#include <zmq.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <type_traits>
#include <utility>

#include "errors/utf8.hpp"
#include "posix/event_fd.hpp"
#include "probe/address/endpoint.hpp"
#include "probe/connection/socket_setup.hpp"
#include "probe/engine/probe_verdict.hpp"
#include "probe/ledger/ledger_answer.hpp"
#include "probe/ledger/ledger_status.hpp"

namespace curve_probe {
namespace {

// Further than any wait an operator means; keeps the clock's arithmetic inside its range.
constexpr std::int64_t LONGEST_DEADLINE_MS = std::int64_t{100} * 365 * 24 * 3600 * 1000;

// libzmq's default ZMQ_RECONNECT_IVL, which the set-up leaves as it is: how long libzmq waits
// before it looks a name up again, plus up to as much again at random.
constexpr std::uint32_t RECONNECT_IVL_MS = 100;

std::optional<ProbeClock::time_point> deadline_after(ProbeClock::time_point start,
                                                     std::int64_t ms) {
  if (ms < 0) return std::nullopt;  // a negative wait has no limit, as libzmq takes it
  return start + std::chrono::milliseconds(std::min(ms, LONGEST_DEADLINE_MS));
}

// The port a probe connects to, or 0 for a text that is none (the connect refuses it).
std::uint16_t port_number(std::string_view text) {
  unsigned value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc{} && ptr == end && value <= 0xFFFFU ? static_cast<std::uint16_t>(value)
                                                             : 0;
}

// The next count after `now`, on the grid of the clock.
ProbeClock::time_point next_count_after(ProbeClock::time_point now) {
  const auto interval =
      std::chrono::duration_cast<ProbeClock::duration>(ProbeRun::RECEIVED_COUNT_INTERVAL);
  return ProbeClock::time_point((now.time_since_epoch() / interval + 1) * interval);
}

// Whether this process is out of descriptors right now: the error of a new one where it is
// (EMFILE, ENFILE), nothing where one could be made, or where it failed for another reason.
std::optional<PosixError> descriptor_shortage() {
  auto made = EventFd::create();
  if (made) return std::nullopt;
  const PosixError error = made.error();
  if (error.number == EMFILE || error.number == ENFILE) return error;
  return std::nullopt;
}

}  // namespace

ProbeRun::ProbeRun(ProbeId id, ProbeRequest request, ProbeListener& listener)
    : id_(id),
      request_(std::move(request)),
      listener_(listener),
      diagnosis_(request_.settings.max_answer_bytes),
      received_(port_number(request_.target.zmq_port)),
      made_(ProbeClock::now()),
      started_(made_) {
  using Steps = decltype(step_);
  static_assert(
      std::is_same_v<std::variant_alternative_t<std::size_t{0}, Steps>, Queued> &&
          std::is_same_v<
              std::variant_alternative_t<static_cast<std::size_t>(Phase::CheckingWire), Steps>,
              CheckingWire> &&
          std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(Phase::Ended), Steps>,
                         Ended>,
      "the steps are held in the order of Phase");
  outcome_.endpoint = make_endpoint(request_.target.zmq_ip, request_.target.zmq_port);
}

bool ProbeRun::start(const ZmqContext& context) {
  const ProbeTarget& target = request_.target;
  own_lookup_ = request_.settings.resolve_names && is_host_name(target.zmq_ip) &&
                is_port_number(target.zmq_port);
  // First of all, so that a name the hosts file answers is often known by the end of the set-up,
  // and the probe connects at once, as libzmq would, with no round of the engine's between
  // (bench/README.md, resolve_pools). A probe that waits for room keeps its look-up.
  if (own_lookup_ && phase() == Phase::Queued) start_lookup();
  // Every socket first, before anything is reported: where libzmq has no room, the probe waits.
  no_room_.reset();
  auto made = make_client_socket(context);
  if (!made) {
    ProbeFault fault{Reason::InternalError, std::nullopt, std::nullopt, ProbeStep::CreatingSocket,
                     made.error().text()};
    if (made.error().kind() == ZmqErrorKind::Emfile) {
      no_room_ = std::move(fault);
      return false;
    }
    end_with(std::move(fault));
    return true;
  }
  {
    // Without `diagnose`, CONNECTED alone: the connection's descriptor, for the count of what
    // the node sends.
    const int events = request_.settings.diagnose ? SocketMonitor::EVENTS : ZMQ_EVENT_CONNECTED;
    auto attached = SocketMonitor::attach(made.value(), id_, events);
    if (!attached) {
      ProbeFault fault{Reason::InternalError, std::nullopt, std::nullopt,
                       ProbeStep::AttachingMonitor, attached.error().text()};
      if (attached.error().kind() == ZmqErrorKind::Emfile) {
        no_room_ = std::move(fault);
        return false;
      }
      end_with(std::move(fault));
      return true;
    }
    monitor_.emplace(std::move(attached).value());
  }
  socket_.emplace(std::move(made).value());
  started_ = ProbeClock::now();
  if (request_.settings.time_limit) limit_ = started_ + *request_.settings.time_limit;
  SetupSteps steps;
  steps.server_key_derived = [this](std::string_view key) {
    outcome_.server_key = std::string(key);
    listener_.server_key_derived(id_, key);
  };
  steps.connecting = [this](std::string_view endpoint) {
    outcome_.endpoint = std::string(endpoint);
    listener_.connecting(id_, endpoint);
  };
  if (auto set_up =
          set_up_client_socket(*socket_, target, request_.settings.max_answer_bytes, steps);
      !set_up) {
    end_with(std::move(set_up).error());
    return true;
  }
  // The step times count from here in every probe: right before the connect, which starts
  // libzmq's own look-up of a name.
  if (monitor_) monitor_->restart_clock();
  if (!own_lookup_) {
    if (connect_and_send(target.zmq_ip)) begin_try();
    return true;
  }
  // libzmq would take the endpoint and queue the request at once, to go out once connected; here
  // the probe holds both until the address is known. The listener hears the same.
  listener_.connected(id_);
  listener_.sent(id_);
  begin_try();
  // Whether the look-up has ended already: advance() reads its own flag, not the descriptor.
  if (auto* resolving = std::get_if<Resolving>(&step_)) {
    resolving->lookup.advance(Readiness{true, false, false});
    take_lookup_if_done();
  }
  return true;
}

bool ProbeRun::give_up_on_room(ProbeClock::time_point now) {
  const auto& time_limit = request_.settings.time_limit;
  if (ended() || !time_limit || now - made_ < *time_limit) return false;
  // Nothing was connected: only the time since the probe was made, and the fault.
  started_ = made_;
  outcome_.cut_short = true;
  outcome_.facts.descriptor_shortage = DescriptorShortage{ShortageStep::ProbeSockets, EMFILE};
  end_with(ProbeFault{Reason::InternalError, std::nullopt, std::nullopt, {}, {}});
  return true;
}

bool ProbeRun::give_up_without_room() {
  if (ended() || !no_room_ || request_.settings.time_limit) return false;
  end_with(*std::move(no_room_));
  return true;
}

ProbeRun::Watches ProbeRun::watches() const noexcept {
  Watches watches;
  if (socket_) watches.socket = socket_->handle();
  if (monitor_) watches.monitor = monitor_->handle();
  if (const auto* resolving = std::get_if<Resolving>(&step_)) {
    watches.descriptor = resolving->lookup.watch();
  } else if (const auto* checking = std::get_if<CheckingWire>(&step_)) {
    watches.descriptor = checking->wire.watch();
  }
  return watches;
}

std::optional<ProbeClock::time_point> ProbeRun::next_deadline() const noexcept {
  if (ended()) return std::nullopt;
  if (tries_.state == TryState::LookingOnceMore) return ProbeClock::now();  // at once
  std::optional<ProbeClock::time_point> next = tries_.deadline;
  std::optional<ProbeClock::time_point> step_deadline;
  if (const auto* checking = std::get_if<CheckingWire>(&step_)) {
    step_deadline = checking->wire.deadline();
  } else if (const auto* waiting = std::get_if<WaitingToResolve>(&step_)) {
    step_deadline = waiting->again_at;
  }
  std::optional<ProbeClock::time_point> count;
  if (received_.counting()) count = next_count_;
  for (const auto& other : {limit_, step_deadline, count}) {
    if (other && (!next || *other < *next)) next = other;
  }
  return next;
}

void ProbeRun::on_monitor() {
  if (ended() || !monitor_) return;
  for (;;) {
    auto received = monitor_->receive();
    if (!received) {
      end_with(ProbeFault{Reason::InternalError, std::nullopt, std::nullopt,
                          ProbeStep::ReceivingMonitorEvent, received.error().text()});
      return;
    }
    if (!received.value()) break;
    const TimedEvent& timed = *received.value();
    if (timed.event.event == ZMQ_EVENT_CONNECTED) {
      received_.connected(static_cast<int>(timed.event.value));
      next_count_ = next_count_after(ProbeClock::now());
    }
    if (!request_.settings.diagnose) continue;
    note_events();
    if (!out_of_descriptors(timed)) diagnosis_.observe(timed);
    listener_.monitor_event(id_, timed);
  }
  follow_diagnosis();
}

void ProbeRun::on_descriptor(Readiness ready) {
  if (auto* resolving = std::get_if<Resolving>(&step_)) {
    resolving->lookup.advance(ready);
    take_lookup_if_done();
  } else if (auto* checking = std::get_if<CheckingWire>(&step_)) {
    checking->wire.advance(ready);
    take_wire_if_done();
  } else {
    return;
  }
  follow_diagnosis();
}

void ProbeRun::on_socket() {
  if (ended() || !socket_) return;
  take_frame();
}

void ProbeRun::on_deadline(ProbeClock::time_point now) {
  if (ended()) return;
  if (received_.counting() && now >= next_count_) {
    count_received(now);
    if (ended()) return;
  }
  const bool look_once_more = tries_.state == TryState::LookingOnceMore;
  if (look_once_more) tries_.state = TryState::Open;
  if (const auto* waiting = std::get_if<WaitingToResolve>(&step_)) {
    if (now >= waiting->again_at) {
      start_lookup();
      take_lookup_if_done();
    }
  } else if (auto* checking = std::get_if<CheckingWire>(&step_)) {
    checking->wire.advance(Readiness{});  // ends the step whose time is up
    take_wire_if_done();
  }
  follow_diagnosis();
  if (ended()) return;
  if (limit_ && now >= *limit_) {
    outcome_.cut_short = true;
    end();
    return;
  }
  // After events, look once more before the try ends: what is already queued is still taken.
  if (!look_once_more && tries_.open() && tries_.deadline && now >= *tries_.deadline) {
    end_try(false);
  }
}

void ProbeRun::on_interrupt(std::string_view why) {
  if (ended()) return;
  outcome_.cut_short = true;
  end(Reason::Interrupted, why);
}

bool ProbeRun::out_of_descriptors(const TimedEvent& timed) {
  const bool retried = timed.event.event == ZMQ_EVENT_CONNECT_RETRIED;
  // A retry before any connect began: libzmq could not open its TCP socket. For an address that
  // needs no look-up, that is this process's lack of descriptors, not a name that does not
  // resolve; libzmq tries again at its reconnect interval, and the probe waits for it.
  const bool before_connect = std::exchange(attempt_idle_, retried) && retried;
  if (!retried) descriptor_shortage_.reset();  // a connect began after all
  if (!before_connect || connected_ip_.empty() || is_host_name(connected_ip_)) return false;
  // Once seen, every retry until a connect begins is taken as the same: a descriptor freed by
  // the time of the look is no sign that libzmq had one.
  if (descriptor_shortage_) return true;
  const std::optional<PosixError> shortage = descriptor_shortage();
  if (!shortage) return false;
  descriptor_shortage_ = DescriptorShortage{ShortageStep::Connection, shortage->number};
  return true;
}

bool ProbeRun::take_socket_written() noexcept { return std::exchange(socket_written_, false); }

void ProbeRun::start_lookup() {
  // IPv4 alone, as libzmq looks a name up on a socket without ZMQ_IPV6 (the set-up sets it for
  // IPv6 literals only). The probe's own waits end the look-up: ending lets go of it.
  step_ = Resolving{
      AsyncResolver::start(request_.target.zmq_ip, request_.target.zmq_port, waits_end(), AF_INET)};
}

void ProbeRun::take_lookup_if_done() {
  const auto* resolving = std::get_if<Resolving>(&step_);
  if (resolving == nullptr || !resolving->lookup.done()) return;
  const ResolveResult result = resolving->lookup.result();
  if (!result.error) {
    descriptor_shortage_.reset();
    // The time the look-up waited for a resolver thread is no step of the connection's: the
    // step times count from when the look-up began, as libzmq's own would.
    if (monitor_ && diagnosis_.events().empty())
      monitor_->restart_clock_no_earlier_than(result.began);
    connect_and_send(result.addresses.front().ip_text());  // the first, as libzmq takes it
    return;
  }
  const std::uint32_t interval_ms = RECONNECT_IVL_MS + randombytes_uniform(RECONNECT_IVL_MS);
  if (const int number = result.error->system_error; number == EMFILE || number == ENFILE) {
    // Nothing was asked of a name server: the look-up waits for a descriptor, as a connect does,
    // and the name is not taken for one that does not resolve.
    descriptor_shortage_ = DescriptorShortage{ShortageStep::Lookup, number};
    step_ = WaitingToResolve{ProbeClock::now() + std::chrono::milliseconds(interval_ms)};
    return;
  }
  // As libzmq's connecter does with a name that does not resolve: the retry reported with its
  // interval, then the next look-up. The diagnosis takes it as it takes libzmq's own report.
  step_ = WaitingToResolve{ProbeClock::now() + std::chrono::milliseconds(interval_ms)};
  if (!monitor_ || !request_.settings.diagnose) return;
  const TimedEvent retried =
      TimedEvent::at(monitor_->elapsed_ns(), MonitorEvent{ZMQ_EVENT_CONNECT_RETRIED, interval_ms});
  note_events();
  diagnosis_.observe(retried);
  listener_.monitor_event(id_, retried);
}

bool ProbeRun::connect_and_send(const std::string& ip) {
  step_ = Trying{};
  connected_ip_ = ip;
  attempt_idle_ = true;
  socket_written_ = true;
  if (auto connected = connect_client_socket(*socket_, ip, request_.target.zmq_port); !connected) {
    outcome_.connect_error = connected.error().text();
    listener_.connect_failed(id_, *outcome_.connect_error);
    end();
    return false;
  }
  // A probe that looks its name up reported both when it began.
  if (!own_lookup_) listener_.connected(id_);
  const std::string_view request = request_.settings.request
                                       ? std::string_view(*request_.settings.request)
                                       : LEDGER_STATUS_REQUEST;
  if (auto sent = socket_->send_frame(request); !sent) {
    const std::string text = sent.error().text();
    outcome_.send_error = text;
    diagnosis_.send_failed(text);
    listener_.send_failed(id_, text);
    end();
    return false;
  }
  if (!own_lookup_) listener_.sent(id_);
  return true;
}

void ProbeRun::begin_try(bool look_once_more) {
  if (tries_.index + 1 >= request_.settings.tries_count) {
    end();
    return;
  }
  ++tries_.index;
  outcome_.tries = tries_.index + 1;
  listener_.try_started(id_, tries_.index, request_.settings.timeout);
  const std::optional<std::int64_t> timeout_ms = wait_in_ms(request_.settings.timeout);
  if (!timeout_ms) {
    end_with(ProbeFault{Reason::InvalidOption, ProbeInput::Timeout, std::nullopt, {}, {}});
    return;
  }
  tries_.state = look_once_more ? TryState::LookingOnceMore : TryState::Open;
  tries_.timeout_ms = *timeout_ms;
  tries_.deadline = deadline_after(ProbeClock::now(), tries_.timeout_ms);
}

void ProbeRun::end_try(bool replied) {
  const bool look_once_more = tries_.state == TryState::LookingOnceMore;
  tries_.state = TryState::Closed;
  listener_.try_ended(id_, tries_.index, replied);
  if (replied || settled()) {
    end();
    return;
  }
  begin_try(look_once_more);
}

void ProbeRun::note_events() noexcept {
  if (tries_.state == TryState::Open) tries_.state = TryState::LookingOnceMore;
}

bool ProbeRun::settled() const noexcept {
  // A look at the wire under way is waited for: it takes a round trip, and it may say more.
  return request_.settings.fail_fast && phase() != Phase::CheckingWire && diagnosis_.settled();
}

void ProbeRun::follow_diagnosis() {
  if (phase() == Phase::Trying && diagnosis_.wants_wire_check()) start_wire_check();
  if (!ended() && tries_.open() && settled()) end_try(false);
}

ProbeClock::time_point ProbeRun::waits_end() const noexcept {
  // The tries left after this one, each as long as this one.
  const std::int64_t left = request_.settings.tries_count - 1 - tries_.index;
  const std::int64_t more_ms = tries_.timeout_ms > 0 && left > 0
                                   ? std::min(LONGEST_DEADLINE_MS / left, tries_.timeout_ms) * left
                                   : 0;
  std::optional<ProbeClock::time_point> end = tries_.deadline;
  if (end) end = *end + std::chrono::milliseconds(more_ms);
  if (limit_ && (!end || *limit_ < *end)) end = limit_;
  return end ? *end : ProbeClock::now() + std::chrono::milliseconds(LONGEST_DEADLINE_MS);
}

void ProbeRun::start_wire_check() {
  // A short look: a libzmq peer answers a greeting within a round trip, a host that turns
  // connections away answers a SYN's retransmission, and the look never outlasts the probe's own
  // waits.
  const ProbeClock::time_point deadline =
      std::min(ProbeClock::now() + diagnosis_.wire_check_wait(), waits_end());
  // Where the probe looked the name up itself, the address libzmq was given: no second look-up.
  std::optional<WireCheck> wire =
      WireCheck::start(connected_ip_, request_.target.zmq_port, deadline);
  if (!wire) {
    diagnosis_.wire_checked(std::nullopt);
    return;
  }
  step_ = CheckingWire{std::move(*wire)};
  take_wire_if_done();
}

void ProbeRun::take_wire_if_done() {
  const auto* checking = std::get_if<CheckingWire>(&step_);
  if (checking == nullptr || !checking->wire.done()) return;
  const std::optional<TcpCheckResult> result = checking->wire.result();
  step_ = Trying{};
  if (result) {
    if (has_summary(result->greeting)) outcome_.greeting = summarize(result->greeting);
    listener_.wire_checked(id_, *result, now_us());
  }
  diagnosis_.wire_checked(result ? wire_verdict(*result) : std::nullopt);
}

void ProbeRun::take_frame() {
  // One frame per try: the next frame of the same reply is left for the next try.
  auto frame = socket_->receive();
  if (!frame) {
    end_try(false);
    return;
  }
  const auto bytes = frame.value().bytes();
  // A frame alone in its message may be a ledger; one of several frames says none.
  const bool alone = !more_frames_ && !frame.value().more();
  more_frames_ = frame.value().more();
  if (!is_valid_utf8(bytes)) {
    diagnosis_.bad_reply_received();
    listener_.bad_frame(id_, bytes);
    end_try(false);
    return;
  }
  const std::int64_t t_ns = now_ns();
  outcome_.replied = true;
  // The frames after a reply stay unread, as they always have.
  if (alone) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    outcome_.ledger = read_ledger_answer(std::span(&text, 1));
    if (request_.settings.request && text.size() <= LEDGER_ANSWER_BYTES) outcome_.answer = text;
  }
  diagnosis_.reply_received(t_ns);
  constexpr std::int64_t NS_PER_US = 1000;
  listener_.reply_received(id_, t_ns / NS_PER_US);
  end_try(true);
}

void ProbeRun::end(std::optional<Reason> reason, std::string_view context, ReasonFacts facts) {
  if (ended()) return;
  if (tries_.open()) {
    tries_.state = TryState::Closed;
    listener_.try_ended(id_, tries_.index, false);
  }
  if (const auto* resolving = std::get_if<Resolving>(&step_);
      resolving && !resolving->lookup.done()) {
    lookup_unfinished_ = resolving->lookup.waiting_for_thread() ? UnfinishedLookup::NeverBegan
                                                                : UnfinishedLookup::Unanswered;
  }
  settle();
  if (reason) {
    outcome_.reason = *reason;
    outcome_.detail_context = std::string(context);
    outcome_.empty_input.reset();
    outcome_.facts = facts;
  }
  step_ = Ended{};
  listener_.finished(id_, outcome_);
  if (monitor_ && socket_) SocketMonitor::stop(*socket_);
  socket_.reset();
  monitor_.reset();
}

void ProbeRun::end_with(ProbeFault fault) {
  outcome_.fault = std::move(fault);
  end();
}

void ProbeRun::count_received(ProbeClock::time_point now) {
  received_.count();
  next_count_ = next_count_after(now);
  const std::int64_t bound = request_.settings.max_answer_bytes + ANSWER_FRAMING_ALLOWANCE;
  if (received_.total() > bound) {
    end(Reason::BadReply, {},
        {.over_bound = OverBound{AnswerBound::Received, request_.settings.max_answer_bytes}});
  }
}

void ProbeRun::settle() {
  const ProbeSettings& settings = request_.settings;
  const ProbeTarget& target = request_.target;
  VerdictFacts facts;
  facts.fault = outcome_.fault ? &*outcome_.fault : nullptr;
  if (outcome_.connect_error) facts.connect_error = *outcome_.connect_error;
  facts.address_empty = target.zmq_ip.empty();
  facts.port_empty = target.zmq_port.empty();
  facts.replied = outcome_.replied;
  facts.send_failed = outcome_.send_error.has_value();
  facts.no_wait = settings.tries_count < 1 || settings.timeout == 0;
  facts.descriptor_shortage = descriptor_shortage_;
  facts.unfinished_lookup = lookup_unfinished_;
  facts.diagnosis = diagnosis_.reason();
  const std::string diagnosis_context = diagnosis_.detail_context();
  facts.diagnosis_context = diagnosis_context;
  facts.diagnosis_facts.turned_away = diagnosis_.turned_away();
  facts.diagnosis_facts.over_bound = diagnosis_.over_bound();
  facts.diagnosis_facts.wire_finding = diagnosis_.wire_finding();
  Verdict verdict = probe_verdict(facts);
  outcome_.reason = verdict.reason;
  outcome_.detail_context = std::move(verdict.detail_context);
  outcome_.empty_input = verdict.empty_input;
  // A fault's facts are those it was met with (a want of descriptors for the probe's sockets).
  if (!outcome_.fault) outcome_.facts = verdict.facts;
  outcome_.timings = diagnosis_.timings();
  outcome_.events = diagnosis_.events();
  outcome_.elapsed_us =
      std::chrono::duration_cast<std::chrono::microseconds>(ProbeClock::now() - started_).count();
}

std::int64_t ProbeRun::now_us() const {
  constexpr std::int64_t NS_PER_US = 1000;
  return now_ns() / NS_PER_US;
}

std::int64_t ProbeRun::now_ns() const {
  if (monitor_ && request_.settings.diagnose) return monitor_->elapsed_ns();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(ProbeClock::now() - started_).count();
}

}  // namespace curve_probe
