// A listener that writes down every call of every probe it hears, with its time, and keeps each
// probe's outcome: what the tests of the engine and the benchmarks look at.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "probe/connection/socket_monitor.hpp"
#include "probe/engine/probe_listener.hpp"

namespace curve_probe::testing {

// Each call by a short name: "key", "connecting", "connect_failed", "connected", "sent",
// "send_failed", "try N", a monitor event's own name (CONNECTED, ...), "wire", "reply",
// "bad frame", "end N" (or "end N replied"), "finished".
class RecordingListener final : public ProbeListener {
 public:
  using Clock = std::chrono::steady_clock;

  struct Entry {
    ProbeId id;
    std::string what;
    double at_s;  // since the listener was made
    bool event;   // from the socket monitor
  };

  // Whether a run of monitor events counts as one "event", for a sequence that does not depend
  // on how many events libzmq reported.
  enum class Events { Named, Folded };

  void server_key_derived(ProbeId id, std::string_view) override { note(id, "key"); }
  void connecting(ProbeId id, std::string_view) override { note(id, "connecting"); }
  void connect_failed(ProbeId id, std::string_view) override { note(id, "connect_failed"); }
  void connected(ProbeId id) override { note(id, "connected"); }
  void sent(ProbeId id) override { note(id, "sent"); }
  void send_failed(ProbeId id, std::string_view) override { note(id, "send_failed"); }
  void try_started(ProbeId id, std::int32_t index, std::int64_t) override {
    note(id, "try " + std::to_string(index));
  }
  void monitor_event(ProbeId id, const TimedEvent& event) override {
    note(id, event_name(event.event.event), true);
  }
  void wire_checked(ProbeId id, const TcpCheckResult&, std::int64_t) override { note(id, "wire"); }
  void reply_received(ProbeId id, std::int64_t) override { note(id, "reply"); }
  void bad_frame(ProbeId id, std::span<const std::uint8_t>) override { note(id, "bad frame"); }
  void try_ended(ProbeId id, std::int32_t index, bool replied) override {
    note(id, "end " + std::to_string(index) + (replied ? " replied" : ""));
  }
  void finished(ProbeId id, const ProbeOutcome& outcome) override {
    note(id, "finished");
    outcomes[id] = outcome;
    finished_at = Clock::now();
  }

  // The calls of every probe, in order.
  std::vector<std::string> calls(Events events = Events::Named) const {
    return select([](const Entry&) { return true; }, events);
  }
  // The calls of probe `id`, in order.
  std::vector<std::string> calls_of(ProbeId id, Events events = Events::Named) const {
    return select([id](const Entry& e) { return e.id == id; }, events);
  }
  // Whether probe `id` made the call `what`.
  bool called(ProbeId id, const std::string& what) const {
    for (const Entry& e : entries) {
      if (e.id == id && e.what == what) return true;
    }
    return false;
  }
  // When probe `id` first made the call `what`; throws where it never did.
  double time_of(ProbeId id, const std::string& what) const {
    for (const Entry& e : entries) {
      if (e.id == id && e.what == what) return e.at_s;
    }
    throw std::out_of_range("probe " + std::to_string(id) + " never reported " + what);
  }
  std::vector<ProbeId> finish_order() const {
    std::vector<ProbeId> order;
    for (const Entry& e : entries) {
      if (e.what == "finished") order.push_back(e.id);
    }
    return order;
  }
  // Outcomes that say the connection is not possible.
  std::size_t failed() const {
    std::size_t count = 0;
    for (const auto& [id, outcome] : outcomes)
      if (!outcome.possible()) ++count;
    return count;
  }
  // Probe `id`'s outcome, or null before it has finished.
  const ProbeOutcome* outcome_of(ProbeId id) const {
    const auto found = outcomes.find(id);
    return found == outcomes.end() ? nullptr : &found->second;
  }
  // Forgets the calls so far (not the outcomes).
  void clear_calls() { entries.clear(); }

  std::vector<Entry> entries;
  std::map<ProbeId, ProbeOutcome> outcomes;
  Clock::time_point finished_at{};  // of the last probe to finish

 private:
  template <typename Pick>
  std::vector<std::string> select(Pick pick, Events events) const {
    std::vector<std::string> picked;
    bool last_was_event = false;
    for (const Entry& e : entries) {
      if (!pick(e)) continue;
      if (events == Events::Folded && e.event) {
        if (!last_was_event) picked.emplace_back("event");
      } else {
        picked.push_back(e.what);
      }
      last_was_event = e.event;
    }
    return picked;
  }

  void note(ProbeId id, std::string what, bool event = false) {
    entries.push_back({id, std::move(what),
                       std::chrono::duration<double>(Clock::now() - started_).count(), event});
  }

  Clock::time_point started_ = Clock::now();
};

}  // namespace curve_probe::testing
