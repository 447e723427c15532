// A probe's story line by line as it goes: the single run's lines on the console, and the
// transcript of the exporter's debug page, told by one listener.
#pragma once

#include <functional>
#include <string>

#include "probe/engine/probe_listener.hpp"
#include "report/input_names.hpp"

namespace curve_probe {

// Whose words the progress lines are in. The lines of --explain (the server key, the events, the
// look at the wire, the reply) are the same in both.
enum class NarrationVoice {
  // The single run's fixed lines: "Trying to connect to ...", "Successfully sent message: ...",
  // "Waiting for 15 seconds ...", the verdict ("ZMQ CONNECTION IS POSSIBLE!!!" or "Error: " and
  // the verdict's text). No diagnosis line: the report prints it once the run has ended.
  Console,
  // A transcript for reading afterwards: the tries numbered, error texts quoted, a probe cut
  // short said so, and the diagnosis last.
  Transcript,
};

struct NarrationOptions {
  NarrationVoice voice = NarrationVoice::Console;
  bool progress = true;  // the progress lines and the verdict
  bool explain = false;  // the server key, the events, the look at the wire and the reply
};

// Listens to one probe (the ids are not looked at) and hands each line to `out` as it comes.
class ProbeNarrator final : public ProbeListener {
 public:
  using LineOut = std::function<void(std::string)>;

  ProbeNarrator(LineOut out, InputNames names, NarrationOptions options)
      : out_(std::move(out)), names_(std::move(names)), options_(options) {}

  void server_key_derived(ProbeId id, std::string_view server_key_z85) override;
  void connecting(ProbeId id, std::string_view endpoint) override;
  void connect_failed(ProbeId id, std::string_view error_text) override;
  void connected(ProbeId id) override;
  void sent(ProbeId id) override;
  void send_failed(ProbeId id, std::string_view error_text) override;
  void try_started(ProbeId id, std::int32_t index, std::int64_t timeout) override;
  void monitor_event(ProbeId id, const TimedEvent& event) override;
  void wire_checked(ProbeId id, const TcpCheckResult& result, std::int64_t t_us) override;
  void reply_received(ProbeId id, std::int64_t t_us) override;
  void bad_frame(ProbeId id, std::span<const std::uint8_t> frame) override;
  void try_ended(ProbeId id, std::int32_t index, bool replied) override;
  void finished(ProbeId id, const ProbeOutcome& outcome) override;

 private:
  bool console() const noexcept { return options_.voice == NarrationVoice::Console; }
  void progress(std::string text) const;
  void explain(std::string text) const;
  // The traced path's lines, where the probe traced one.
  void path(const ProbeOutcome& outcome) const;

  LineOut out_;
  InputNames names_;
  NarrationOptions options_;
};

}  // namespace curve_probe
