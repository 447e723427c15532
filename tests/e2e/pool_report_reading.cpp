// Reading a pool run's report back in each of its formats.
#include "pool_report_reading.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "json_document.hpp"
#include "run_process.hpp"

namespace curve_probe::e2e {
namespace {

using Lines = std::vector<std::string>;

// Splits at runs of whitespace, so the padding that aligns the columns of the text report drops
// out.
std::vector<std::string> words_of(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

}  // namespace

// All lines lead to the same peer and differ just in their names, n0 up to n<count - 1>.
std::string targets_at(const std::string& dest, std::uint16_t port, int count) {
  std::string content;
  for (int i = 0; i < count; ++i) {
    content += dest + " 127.0.0.1 " + std::to_string(port) + " n" + std::to_string(i) + "\n";
  }
  return content;
}

// The checks are EXPECTs because gtest's ASSERTs return without a value, which a function
// returning a report cannot do. After a failed check the reading goes on with what is there.
PoolReport read_report(const std::string& format, const std::string& out) {
  PoolReport report;
  const Lines lines = testing::lines_of(out);
  if (format == "jsonl") {
    for (const std::string& line : lines) {
      const auto json = testing::parse_json_document(line);
      report.rows.emplace_back(json["name"], json["reason"]);
    }
  } else if (format == "json") {
    EXPECT_EQ(lines.size(), 1U);
    const auto json = testing::parse_json_document(out);
    for (const auto& target : json["targets"]) {
      report.rows.emplace_back(target["name"], target["reason"]);
    }
    report.says_interrupted = json["summary"]["interrupted_by"] == "SIGTERM";
  } else if (format == "text") {
    // The header, a row for each target, the summary.
    EXPECT_GE(lines.size(), 2U);
    // Written as i + 1 < size because size - 1 would wrap around for empty output.
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
      const auto words = words_of(lines[i]);
      EXPECT_GE(words.size(), 3U) << lines[i];
      if (words.size() >= 3) report.rows.emplace_back(words[0], words[2]);
    }
    report.says_interrupted = !lines.empty() && lines.back().ends_with("; interrupted by SIGTERM");
  } else {
    EXPECT_EQ(lines.size(), 1U);
    const std::string line = lines.empty() ? std::string() : lines[0];
    report.says_interrupted = line.starts_with("CURVE UNKNOWN - interrupted by SIGTERM - ");
    // The performance data: "ok=0 failed=3 NAME=0.001s;;;0; NAME=U;;;0; ...".
    const std::size_t data_at = line.find(" | ");
    EXPECT_NE(data_at, std::string::npos) << line;
    if (data_at == std::string::npos) return report;
    std::istringstream data(line.substr(data_at + 3));
    for (std::string item; data >> item;) {
      // For "n0=U;;;0;" the name is "n0" and the two characters after the '=' are "U;", so the row
      // says "U". For "n1=0.001s;;;0;" they are "0.", so it says "reply".
      const std::string name = item.substr(0, item.find('='));
      if (name == "ok" || name == "failed") continue;
      report.rows.emplace_back(name, item.substr(name.size() + 1, 2) == "U;" ? "U" : "reply");
    }
  }
  return report;
}

// It takes both checks: the rows n0, n1, n1 have the right count for 3, but their set lacks n2.
void expect_every_target_once(const PoolReport& report, int count) {
  EXPECT_EQ(report.rows.size(), static_cast<std::size_t>(count));
  std::set<std::string> expected;
  for (int i = 0; i < count; ++i) expected.insert("n" + std::to_string(i));
  std::set<std::string> names;
  for (const auto& row : report.rows) names.insert(row.first);
  // Compared inside EXPECT_TRUE so that a failure prints two numbers instead of thousands of
  // names.
  EXPECT_TRUE(names == expected) << names.size() << " distinct names of " << count;
}

// True for a report without rows, so it means something only beside a check of their count.
bool every_reason_is(const PoolReport& report, std::string_view reason) {
  return std::all_of(report.rows.begin(), report.rows.end(),
                     [&](const auto& row) { return row.second == reason; });
}

}  // namespace curve_probe::e2e
