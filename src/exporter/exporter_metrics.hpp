// The exporter's own metrics, served on /metrics: probes run and under way, requests turned away,
// the build.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

namespace prometheus {
class Counter;
class Gauge;
class Registry;
}  // namespace prometheus

namespace curve_probe::exporter {

// Why a request got no probe. The label values are stable.
enum class Rejection {
  BadRequest,       // "bad_request": a 400 for the query or the time-out header
  Forbidden,        // "forbidden": an ad-hoc target without --allow-ad-hoc
  Overloaded,       // "overloaded": --max-probes probes were in flight (503)
  Oversized,        // "oversized": a request over the size or header count limits
  Slow,             // "slow": a request not complete within its time
  ConnectionLimit,  // "connection_limit": an idle connection closed to make room for a new one
};
inline constexpr std::size_t REJECTION_COUNT = 6;

std::string_view rejection_label(Rejection why) noexcept;

// Safe from any thread.
class ExporterMetrics {
 public:
  explicit ExporterMetrics(std::string_view version);
  ~ExporterMetrics();
  ExporterMetrics(const ExporterMetrics&) = delete;
  ExporterMetrics& operator=(const ExporterMetrics&) = delete;

  void probe_started();
  void probe_finished(bool success);
  // A probe cancelled because its client went away: it counts as neither success nor failure.
  void probe_abandoned();
  void rejected(Rejection why);

  // Every family in the Prometheus text format, each child present from the start.
  std::string render() const;

 private:
  std::unique_ptr<prometheus::Registry> registry_;
  prometheus::Counter* successes_;
  prometheus::Counter* failures_;
  prometheus::Gauge* in_flight_;
  std::array<prometheus::Counter*, REJECTION_COUNT> rejections_{};
};

}  // namespace curve_probe::exporter
