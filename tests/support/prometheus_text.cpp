// Reading the text format line by line.
#include "prometheus_text.hpp"

#include <cstdlib>
#include <limits>
#include <set>

namespace curve_probe::testing {
namespace {

// Reads metric text in one pass, line by line, cutting each recognised piece off the front of a
// view, and stops at the first line that breaks a rule. parse_metric_text drives the helpers: they
// answer bad input with nullopt, which it turns into an error carrying the line number. A TYPE or
// sample line is checked against the family opened last, so the order HELP, TYPE, samples matters.
// The lookups afterwards are linear scans that compare names and label maps exactly.
bool is_name_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}

bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

// The metric or label name at the start of `text`, taken off it.
std::optional<std::string> take_name(std::string_view& text, bool label) {
  // A label name may not hold a colon, while a metric name may. On nullopt `text` is left as it
  // was.
  if (text.empty() || !is_name_start(text[0]) || (label && text[0] == ':')) return std::nullopt;
  std::size_t end = 1;
  while (end < text.size() && is_name_char(text[end]) && !(label && text[end] == ':')) ++end;
  std::string name(text.substr(0, end));
  text.remove_prefix(end);
  return name;
}

std::optional<double> number(std::string_view text) {
  if (text == "NaN") return std::numeric_limits<double>::quiet_NaN();
  if (text == "+Inf") return std::numeric_limits<double>::infinity();
  if (text == "-Inf") return -std::numeric_limits<double>::infinity();
  // strtod needs a terminated string, which a view does not promise.
  const std::string copy(text);
  char* end = nullptr;
  const double value = std::strtod(copy.c_str(), &end);
  // The number must reach the end of the text: "1.5x" stops at the x and is refused.
  if (copy.empty() || end != copy.c_str() + copy.size()) return std::nullopt;
  return value;
}

// `{label="value",...}` at the start of `text`, taken off it.
std::optional<std::map<std::string, std::string>> take_labels(std::string_view& text) {
  std::map<std::string, std::string> labels;
  // No brace means no labels, which is a valid empty map and not a failure.
  if (text.empty() || text[0] != '{') return labels;
  text.remove_prefix(1);
  while (!text.empty() && text[0] != '}') {
    auto name = take_name(text, true);
    if (!name || text.size() < 2 || text[0] != '=' || text[1] != '"') return std::nullopt;
    text.remove_prefix(2);
    std::string value;
    // Only an unescaped quote ends the value, so a\"b is read as a"b.
    while (!text.empty() && text[0] != '"') {
      if (text[0] == '\\') {
        if (text.size() < 2) return std::nullopt;
        if (text[1] == 'n') {
          value.push_back('\n');
        } else if (text[1] == '\\' || text[1] == '"') {
          value.push_back(text[1]);
        } else {
          return std::nullopt;
        }
        text.remove_prefix(2);
      } else {
        value.push_back(text[0]);
        text.remove_prefix(1);
      }
    }
    // The text ran out before the closing quote.
    if (text.empty()) return std::nullopt;
    text.remove_prefix(1);
    if (!labels.emplace(*name, value).second) return std::nullopt;
    // A comma after the last pair is accepted too, since the loop then meets the brace.
    if (!text.empty() && text[0] == ',') text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  text.remove_prefix(1);
  return labels;
}

}  // namespace

std::optional<double> MetricFamily::value(const std::map<std::string, std::string>& labels) const {
  for (const MetricSample& sample : samples) {
    // The whole map has to match: a sample with one label more is passed over, and the default
    // empty map finds only a sample without labels.
    if (sample.labels == labels) return sample.value;
  }
  return std::nullopt;
}

const MetricFamily* MetricText::find(std::string_view name) const {
  for (const MetricFamily& family : families) {
    // The pointer leads into `families` and holds only while that vector is unchanged.
    if (family.name == name) return &family;
  }
  return nullptr;
}

MetricText parse_metric_text(std::string_view text) {
  MetricText result;
  std::set<std::string, std::less<>> names;
  std::set<std::map<std::string, std::string>> label_sets;
  std::size_t number_of_line = 0;
  auto fail = [&](const std::string& why) {
    // The result is returned as a copy, with the families read so far beside the error.
    result.error = "line " + std::to_string(number_of_line) + ": " + why;
    return result;
  };
  while (!text.empty()) {
    ++number_of_line;
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return fail("no line break at the end");
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (line.starts_with("# HELP ")) {
      line.remove_prefix(7);
      auto name = take_name(line, false);
      if (!name || line.empty() || line[0] != ' ') return fail("a HELP line without a name");
      // `names` covers the whole text, so a family reopened after others is refused as well.
      if (!names.insert(*name).second) return fail("the family " + *name + " twice");
      result.families.push_back(MetricFamily{*name, std::string(line.substr(1)), {}, {}});
      // Label sets need to be unique only within one family.
      label_sets.clear();
      continue;
    }
    if (result.families.empty()) return fail("a line before the first HELP line");
    // The reference stays valid for the rest of the round, as families grow only in the HELP
    // branch.
    MetricFamily& family = result.families.back();
    if (line.starts_with("# TYPE ")) {
      line.remove_prefix(7);
      auto name = take_name(line, false);
      if (!name || *name != family.name || !family.type.empty() || family.samples.size() > 0) {
        return fail("a TYPE line out of place");
      }
      // substr(1) on an empty view would throw; an empty type is refused by the next check
      // instead.
      const std::string_view type = line.substr(line.empty() ? 0 : 1);
      if (type != "gauge" && type != "counter" && type != "untyped") return fail("a bad type");
      family.type = type;
      continue;
    }
    if (family.type.empty()) return fail("a sample before its TYPE line");
    // Whatever is neither HELP nor TYPE is read as a sample, so a blank line or another comment
    // fails here.
    auto name = take_name(line, false);
    if (!name || *name != family.name) return fail("a sample of another family");
    auto labels = take_labels(line);
    if (!labels) return fail("bad labels");
    if (line.empty() || line[0] != ' ') return fail("no value");
    auto value = number(line.substr(1));
    if (!value) return fail("a bad value");
    // Maps are ordered by key, so {a="1",b="2"} and {b="2",a="1"} count as the same set.
    if (!label_sets.insert(*labels).second) return fail("a label set twice");
    family.samples.push_back(MetricSample{*labels, *value});
  }
  return result;
}

std::string probe_reason(const MetricText& text) {
  const MetricFamily* family = text.find("probe_curve_reason_info");
  if (family == nullptr || family->samples.size() != 1 || family->samples[0].value != 1) {
    return "<not one reason>";
  }
  const auto reason = family->samples[0].labels.find("reason");
  return reason != family->samples[0].labels.end() ? reason->second : "<not one reason>";
}

}  // namespace curve_probe::testing
