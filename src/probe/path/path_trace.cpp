// The trace's steps: look the name up where there is one, send the SYNs, take their answers.
#include "probe/path/path_trace.hpp"

#include <sys/epoll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace curve_probe {
namespace {

// A name that resolved for the probe a moment ago resolves again at once, from the cache where
// there is one; this bounds a trace whose time is not otherwise limited.
constexpr std::chrono::seconds TRACE_LOOKUP_WAIT{5};

// Runs one trace as a state machine that the caller steps: an optional look-up, one SYN per
// send_next, then waiting until the hops that matter are settled or time runs out. Position ties
// the state together: index i in sockets_ has hop limit i + 1, epoll key key_base_ + i and its
// record in path_.hops[i]. Every ending goes through finish, after which further events and
// deadlines change nothing.
std::int64_t us_between(PathTrace::Clock::time_point from, PathTrace::Clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::microseconds>(to - from).count();
}

}  // namespace

PathTrace::PathTrace(TraceSettings settings, Clock::time_point deadline, Epoll& events,
                     std::uint64_t key_base)
    : settings_(settings), deadline_(deadline), events_(&events), key_base_(key_base) {
  // At most 255 hops use key offsets 0 to 254, which stay clear of RESOLVER_KEY at 256.
  settings_.hops = std::clamp(settings_.hops, 1, MAX_TRACE_HOPS);
}

PathTrace PathTrace::start(std::string_view host, std::uint16_t port, TraceSettings settings,
                           Clock::time_point deadline, Epoll& events, std::uint64_t key_base) {
  PathTrace trace(settings, deadline, events, key_base);
  trace.path_.port = port;
  if (auto literal = SocketAddress::from_literal(host, port)) {
    trace.begin_sending(*literal);
    return trace;
  }
  trace.path_.destination = std::string(host);
  trace.phase_ = Phase::Resolving;
  // The probe's own connection took the name's first IPv4 address.
  trace.lookup_ = AsyncResolver::start(
      host, std::to_string(port), std::min(deadline, Clock::now() + TRACE_LOOKUP_WAIT), AF_INET);
  // A look-up that is already done is taken at once, without waiting for an event.
  if (trace.lookup_->done()) {
    trace.take_lookup();
  } else if (auto watched = events.add(trace.lookup_->fd(), EPOLLIN, key_base + RESOLVER_KEY);
             !watched) {
    trace.stop_sending(watched.error().text(), true);
  }
  return trace;
}

void PathTrace::begin_sending(const SocketAddress& address) {
  address_ = address;
  path_.destination = address.ip_text();
  phase_ = Phase::Sending;
}

void PathTrace::take_lookup() {
  // Moved to a local so that lookup_ can be emptied while the result stays alive; a filled lookup_
  // tells next_deadline and on_deadline that the look-up is still running.
  const AsyncResolver lookup = std::move(*lookup_);
  lookup_.reset();
  const ResolveResult& result = lookup.result();
  if (result.error || result.addresses.empty()) {
    stop_sending(result.error ? result.error->text : std::string(), true);
  } else {
    begin_sending(result.addresses.front());
  }
}

void PathTrace::send_next(Clock::time_point now) {
  if (!wants_to_send()) return;
  const int ttl = static_cast<int>(sockets_.size()) + 1;
  auto socket = TraceSocket::open(address_->family(), ttl);
  if (!socket) return stop_sending(socket.error().text());
  const std::uint64_t key = key_base_ + static_cast<std::uint64_t>(sockets_.size());
  if (auto watched = events_->add(socket.value().fd(), EPOLLOUT, key); !watched) {
    return stop_sending(watched.error().text());
  }
  const auto started = socket.value().connect(address_->get(), address_->size());
  // A connect that fails at once fails so for every hop limit: no route from this host, or its
  // own firewall.
  if (!started) return stop_sending(started.error().text());
  // Recorded only once the connect has started, so a failure above leaves sockets_ and path_.hops
  // equally long. The entry must exist before answer() is called with its index.
  sockets_.push_back(Hop{std::move(socket).value(), now, true});
  path_.hops.push_back(TraceHop{ttl, {}, {}, {}, {}});
  path_.hops_tried = ttl;
  last_sent_ = now;
  if (started.value() == ConnectStart::Connected) {
    TraceHop hop{ttl, path_.destination, 0, HopAnswer::Node, std::nullopt};
    answer(sockets_.size() - 1, std::move(hop), now);
  }
  // The answer above may already have finished the trace, and Done must not go back to Waiting.
  if (phase_ == Phase::Sending && ttl >= settings_.hops) phase_ = Phase::Waiting;
  finish_if_settled();
}

// Keeps the first failure only. SYNs already out still get their wait; with none sent, nothing is
// open and the trace finishes at once.
void PathTrace::stop_sending(std::string failure, bool looking_up) {
  if (path_.failure.empty() && !path_.lookup_failed) {
    path_.failure = std::move(failure);
    path_.lookup_failed = looking_up;
  }
  phase_ = Phase::Waiting;
  finish_if_settled();
}

void PathTrace::on_ready(std::uint64_t key, std::uint32_t events, Clock::time_point now) {
  // A key below the base would wrap around in the unsigned subtraction.
  if (done() || key < key_base_) return;
  const std::uint64_t index = key - key_base_;
  if (index == RESOLVER_KEY) {
    if (!lookup_) return;
    lookup_->advance(Readiness{true, false, false});
    if (lookup_->done()) take_lookup();
    return;
  }
  // An event may still arrive for a hop settled earlier; its socket is closed and its record must
  // stay as it is.
  if (index >= sockets_.size() || !sockets_[index].open) return;
  TraceSocket& socket = sockets_[index].socket;
  const int ttl = static_cast<int>(index) + 1;
  // The report is read first because it can yield a hop record with an address, while the socket
  // error below is only a number. Once answer() runs, sockets_ may be cleared, so the socket
  // reference must not be used after it.
  const auto report = socket.take_icmp_report();
  if (report && report.value()) {
    if (auto hop = hop_of(*report.value())) {
      hop->ttl = ttl;
      return answer(index, std::move(*hop), now);
    }
  }
  if ((events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) == 0) return;
  const auto error = socket.take_error();
  const int number = error ? error.value() : error.error().number;
  if (number == 0 && (events & EPOLLOUT) == 0) return;  // only an error of no consequence
  // Error 0 with EPOLLOUT is a completed connection, and ECONNREFUSED a refusal; both are taken as
  // the node's own answer.
  if (number == 0 || number == ECONNREFUSED) {
    return answer(index, TraceHop{ttl, path_.destination, {}, HopAnswer::Node, {}}, now);
  }
  // Failed without an answer that says where: the hop stays silent.
  settle_hop(index);
  finish_if_settled();
}

void PathTrace::answer(std::size_t index, TraceHop hop, Clock::time_point now) {
  // Must come first: finish_if_settled below can clear sockets_, and sent_at with it.
  hop.rtt_us = us_between(sockets_[index].sent_at, now);
  const bool ends = hop.answer == HopAnswer::Node || hop.answer == HopAnswer::Unreachable;
  path_.hops[index] = std::move(hop);
  settle_hop(index);
  // Answers can come out of order, so the lowest ending index wins: if index 8 ends the path and
  // index 7 then does too, end_ drops to 7.
  if (ends && (!end_ || index < *end_)) {
    end_ = index;
    // Higher hop limits would only get there too.
    if (phase_ == Phase::Sending) phase_ = Phase::Waiting;
  }
  finish_if_settled();
}

void PathTrace::settle_hop(std::size_t index) {
  // The entry stays in the vector after closing, so the other hops keep their indices and keys.
  sockets_[index].socket.close();
  sockets_[index].open = false;
}

void PathTrace::finish_if_settled() {
  if (phase_ != Phase::Waiting) return;
  // Hops past the end do not hold the trace up: with end_ at 7, only indices 0 to 6 must be
  // settled. Without an end, every SYN sent counts.
  const std::size_t needed = end_ ? *end_ : sockets_.size();
  const bool settled = std::none_of(sockets_.begin(), sockets_.begin() + static_cast<long>(needed),
                                    [](const Hop& hop) { return hop.open; });
  if (settled) finish(false);
}

PathTrace::Clock::time_point PathTrace::next_deadline() const noexcept {
  if (lookup_) return lookup_->deadline();
  // While SYNs are still going out only the overall deadline applies, since last_sent_ keeps
  // moving.
  if (phase_ == Phase::Waiting && !sockets_.empty()) {
    return std::min(deadline_, last_sent_ + settings_.answer_wait);
  }
  return deadline_;
}

void PathTrace::on_deadline(Clock::time_point now) {
  if (done() || now < next_deadline()) return;
  if (lookup_) lookup_->expire();
  // Sitting out the full answer wait is a normal end, even with silent hops; stopping at the
  // overall deadline or in the look-up counts as cut short.
  const bool waited =
      phase_ == Phase::Waiting && !sockets_.empty() && now >= last_sent_ + settings_.answer_wait;
  finish(!waited);
}

void PathTrace::cut_short() {
  if (!done()) finish(true);
}

void PathTrace::finish(bool cut) {
  for (Hop& hop : sockets_) hop.socket.close();
  sockets_.clear();
  lookup_.reset();
  // Drops records beyond the end: with end_ at 7, eight hops remain, while hops_tried still tells
  // how many SYNs went out.
  if (end_) path_.hops.resize(*end_ + 1);
  // Compares addresses rather than answer kinds, so an error sent by the destination itself also
  // counts as reaching it.
  path_.reached = std::any_of(path_.hops.begin(), path_.hops.end(), [this](const TraceHop& hop) {
    return hop.address == path_.destination;
  });
  path_.cut_short = cut;
  phase_ = Phase::Done;
}

}  // namespace curve_probe
