// The lines of /probe?debug=true: what a probe reported, in the words of --explain.
#pragma once

#include <string>
#include <vector>

#include "probe/probe_listener.hpp"

namespace curve_probe::exporter {

// Listens to one probe (the id is not looked at) and keeps a line per call, in order; the last
// line, at `finished`, is the diagnosis.
class ProbeTranscript final : public ProbeListener {
 public:
  void server_key_derived(ProbeId id, std::string_view server_key_z85) override;
  void connecting(ProbeId id, std::string_view endpoint) override;
  void connect_failed(ProbeId id, std::string_view error_text) override;
  void connected(ProbeId id) override;
  void sent(ProbeId id) override;
  void send_failed(ProbeId id, std::string_view error_text) override;
  void try_started(ProbeId id, std::int32_t index, std::int64_t timeout) override;
  void monitor_event(ProbeId id, const TimedEvent& event) override;
  void reply_received(ProbeId id, std::int64_t t_us) override;
  void bad_frame(ProbeId id, std::span<const std::uint8_t> frame) override;
  void try_ended(ProbeId id, std::int32_t index, bool replied) override;
  void finished(ProbeId id, const ProbeOutcome& outcome) override;

  const std::vector<std::string>& lines() const noexcept { return lines_; }
  std::vector<std::string> take_lines() noexcept { return std::move(lines_); }

 private:
  std::vector<std::string> lines_;
};

}  // namespace curve_probe::exporter
