// The exporter's registry.
#include "exporter/exporter_metrics.hpp"

#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

namespace curve_probe::exporter {

// Keeps the exporter's counts in one registry and renders them as text for scraping. The
// constructor registers each family and stores raw pointers to its children, which the event
// methods then update without a lookup. Each probe_started must be followed by exactly one
// probe_finished or probe_abandoned, or the in-flight gauge drifts.
std::string_view rejection_label(Rejection why) noexcept {
  switch (why) {
    case Rejection::BadRequest:
      return "bad_request";
    case Rejection::Forbidden:
      return "forbidden";
    case Rejection::Overloaded:
      return "overloaded";
    case Rejection::Oversized:
      return "oversized";
    case Rejection::Slow:
      return "slow";
    case Rejection::ConnectionLimit:
      return "connection_limit";
  }
  return "unknown";
}

ExporterMetrics::ExporterMetrics(std::string_view version)
    : registry_(std::make_unique<prometheus::Registry>()) {
  auto& probes = prometheus::BuildCounter()
                     .Name("curve_probe_exporter_probes_total")
                     .Help("Probes run, by result")
                     .Register(*registry_);
  // Both children are made here, so each series shows 0 before the first probe. The registry owns
  // them, and the pointers stay valid as long as it lives.
  successes_ = &probes.Add({{"result", "success"}});
  failures_ = &probes.Add({{"result", "failure"}});
  in_flight_ = &prometheus::BuildGauge()
                    .Name("curve_probe_exporter_probes_in_flight")
                    .Help("Probes under way")
                    .Register(*registry_)
                    .Add({});
  auto& rejected = prometheus::BuildCounter()
                       .Name("curve_probe_exporter_requests_rejected_total")
                       .Help("Requests turned away without a probe, by why")
                       .Register(*registry_);
  for (std::size_t i = 0; i < REJECTION_COUNT; ++i) {
    // The enumerators' values are the indexes: Slow is 4, so rejections_[4] carries why="slow". A
    // new enumerator needs REJECTION_COUNT raised too, or rejected() would index past the array.
    const auto why = static_cast<Rejection>(i);
    rejections_[i] = &rejected.Add({{"why", std::string(rejection_label(why))}});
  }
  prometheus::BuildGauge()
      .Name("curve_probe_exporter_build_info")
      .Help("The exporter's version, as a label; always 1")
      .Register(*registry_)
      .Add({{"version", std::string(version)}})
      .Set(1);
}

// Defined here, where prometheus::Registry is complete, because the unique_ptr has to delete it;
// the header only forward-declares it.
ExporterMetrics::~ExporterMetrics() = default;

void ExporterMetrics::probe_started() { in_flight_->Increment(); }

void ExporterMetrics::probe_finished(bool success) {
  in_flight_->Decrement();
  (success ? successes_ : failures_)->Increment();
}

void ExporterMetrics::probe_abandoned() { in_flight_->Decrement(); }

void ExporterMetrics::rejected(Rejection why) {
  rejections_[static_cast<std::size_t>(why)]->Increment();
}

std::string ExporterMetrics::render() const {
  return prometheus::TextSerializer().Serialize(registry_->Collect());
}

}  // namespace curve_probe::exporter
