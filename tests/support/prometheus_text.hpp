// A strict reader of the Prometheus text format 0.0.4, for tests that read an exporter's answer as
// data: families with their HELP and TYPE lines, samples with their labels and values.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace curve_probe::testing {

struct MetricSample {
  std::map<std::string, std::string> labels;
  double value = 0;
};

struct MetricFamily {
  std::string name;
  std::string help;
  std::string type;
  std::vector<MetricSample> samples;

  // The value of the one sample whose labels are `labels`; nothing when there is none.
  std::optional<double> value(const std::map<std::string, std::string>& labels = {}) const;
};

struct MetricText {
  std::vector<MetricFamily> families;  // in the order written
  std::string error;                   // empty when the text follows every rule

  const MetricFamily* find(std::string_view name) const;
};

// Every line ends with a line break. A family opens with "# HELP name text" and "# TYPE name
// type" (gauge, counter, untyped), then its samples `name{label="value",...} value`, each name
// its family's; no family twice, no label set twice in a family, label values escaped as the
// format says. The first broken rule ends the reading, with `error` naming it and the line.
MetricText parse_metric_text(std::string_view text);

// The reason of a probe's answer: the label of its one probe_curve_reason_info sample, at 1;
// "<not one reason>" where the answer has not exactly one such sample, or it is not 1.
std::string probe_reason(const MetricText& text);

}  // namespace curve_probe::testing
