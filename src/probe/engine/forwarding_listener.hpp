// A listener that hands every call on to another, for a listener that adds to what a second one
// (a narrator, say) hears: it overrides only the calls it has something to add to.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "probe/engine/probe_listener.hpp"

namespace curve_probe {

// Without a next listener, the calls go nowhere. An override that still wants the next listener
// to hear its call calls the base's.
class ForwardingListener : public ProbeListener {
 public:
  explicit ForwardingListener(ProbeListener* next = nullptr) noexcept : next_(next) {}

  void server_key_derived(ProbeId id, std::string_view server_key_z85) override {
    if (next_ != nullptr) next_->server_key_derived(id, server_key_z85);
  }
  void connecting(ProbeId id, std::string_view endpoint) override {
    if (next_ != nullptr) next_->connecting(id, endpoint);
  }
  void connect_failed(ProbeId id, std::string_view error_text) override {
    if (next_ != nullptr) next_->connect_failed(id, error_text);
  }
  void connected(ProbeId id) override {
    if (next_ != nullptr) next_->connected(id);
  }
  void sent(ProbeId id) override {
    if (next_ != nullptr) next_->sent(id);
  }
  void send_failed(ProbeId id, std::string_view error_text) override {
    if (next_ != nullptr) next_->send_failed(id, error_text);
  }
  void try_started(ProbeId id, std::int32_t index, std::int64_t timeout) override {
    if (next_ != nullptr) next_->try_started(id, index, timeout);
  }
  void monitor_event(ProbeId id, const TimedEvent& event) override {
    if (next_ != nullptr) next_->monitor_event(id, event);
  }
  void wire_checked(ProbeId id, const TcpCheckResult& result, std::int64_t t_us) override {
    if (next_ != nullptr) next_->wire_checked(id, result, t_us);
  }
  void reply_received(ProbeId id, std::int64_t t_us) override {
    if (next_ != nullptr) next_->reply_received(id, t_us);
  }
  void bad_frame(ProbeId id, std::span<const std::uint8_t> frame) override {
    if (next_ != nullptr) next_->bad_frame(id, frame);
  }
  void try_ended(ProbeId id, std::int32_t index, bool replied) override {
    if (next_ != nullptr) next_->try_ended(id, index, replied);
  }
  void finished(ProbeId id, const ProbeOutcome& outcome) override {
    if (next_ != nullptr) next_->finished(id, outcome);
  }

  // Where the calls go from now on (null: nowhere).
  void forward_to(ProbeListener* next) noexcept { next_ = next; }

 private:
  ProbeListener* next_;
};

}  // namespace curve_probe
