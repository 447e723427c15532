// Writing the pool's JSON.
#include "report/pool_report_json.hpp"

#include <nlohmann/json.hpp>

#include "report/input_names.hpp"
#include "report/path_report.hpp"
#include "report/report_json.hpp"

namespace curve_probe {
namespace {

using nlohmann::ordered_json;

ordered_json ledger_json(std::span<const PoolResult> results, const PoolSummary& summary) {
  if (!summary.ledger) return nullptr;
  const PoolAgreement& agreement = *summary.ledger;
  auto names = [results](const std::vector<std::size_t>& indices) {
    ordered_json list = ordered_json::array();
    for (const std::size_t i : indices) list.push_back(results[i].name);
    return list;
  };
  ordered_json unproven = ordered_json::array();
  for (const UnprovenLedger& entry : agreement.unproven) {
    unproven.push_back({{"name", results[entry.node].name},
                        {"asked", results[entry.asked].name},
                        {"why", proof_failure_code(entry.why)}});
  }
  ordered_json roots = ordered_json::array();
  for (const LedgerGroup& group : agreement.tally.ledgers) {
    roots.push_back({{"size", group.size}, {"root", group.root}, {"nodes", names(group.nodes)}});
  }
  const LedgerGroup* majority = agreement.majority();
  return {{"size", majority ? ordered_json(majority->size) : ordered_json(nullptr)},
          {"root", majority ? ordered_json(majority->root) : ordered_json(nullptr)},
          {"agreeing", majority ? majority->nodes.size() : 0},
          {"answering", agreement.tally.answering},
          {"behind", names(agreement.behind)},
          {"ahead", names(agreement.ahead)},
          {"diverged", names(agreement.diverged)},
          {"unproven", std::move(unproven)},
          {"unread", names(agreement.tally.unread)},
          {"roots", std::move(roots)}};
}

ordered_json summary_json(std::span<const PoolResult> results, const PoolSummary& summary) {
  ordered_json by_reason = ordered_json::object();
  for (const auto& [reason, count] : summary.by_reason) {
    by_reason[std::string(reason_code(reason))] = count;
  }
  ordered_json json = {
      {"total", summary.targets},
      {"ok", summary.ok},
      {"failed", summary.targets - summary.ok},
      {"by_reason", std::move(by_reason)},
      {"tolerated_failures", summary.health.tolerated()},
      {"consensus_reachable", summary.health.consensus_reachable()},
      {"elapsed_ms", static_cast<double>(summary.elapsed_us) / 1000.0},
      {"interrupted_by",
       summary.interrupted_by ? ordered_json(*summary.interrupted_by) : ordered_json(nullptr)}};
  if (summary.node_stacks) {
    // Each stack's own count against the pool's tolerance, beside the pool's as a whole above.
    ordered_json stacks = ordered_json::object();
    for (const StackHealth& stack : summary.stacks) {
      stacks[std::string(stack_name(stack.stack))] = {
          {"failing", stack.health.failed},
          {"tolerated_failures", stack.health.tolerated()},
          {"consensus_reachable", stack.health.consensus_reachable()}};
    }
    json["stacks"] = std::move(stacks);
    json["node_stacks"] = {{"validators_only", summary.node_stacks->validators_only},
                           {"open_to_any_client", summary.node_stacks->open_to_any_client},
                           {"failing", summary.node_stacks->failing}};
  }
  json["ledger"] = ledger_json(results, summary);
  if (summary.traced) json["paths"] = pool_paths_json(results);
  if (summary.genesis) {
    ordered_json not_counted = ordered_json::array();
    for (const NotCounted& node : summary.genesis->not_counted) {
      not_counted.push_back({{"name", node.name}, {"line", node.line}, {"why", node.why}});
    }
    json["genesis"] = {{"transactions", summary.genesis->transactions},
                       {"validators", summary.genesis->validators},
                       {"demoted", summary.genesis->demoted},
                       {"not_counted", not_counted}};
  }
  return json;
}

}  // namespace

std::string pool_json(std::span<const PoolResult> results, const PoolSummary& summary) {
  // The document's own text, {"targets":[...],"summary":{...}}, around the objects as written.
  const std::string summary_text = json_line(summary_json(results, summary));
  std::size_t size = summary_text.size() + 32;
  for (const PoolResult& result : results) size += result.json.size() + 1;
  std::string document;
  document.reserve(size);
  document += R"({"targets":[)";
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (i > 0) document += ',';
    const std::string_view object = results[i].json;
    const auto standing =
        summary.ledger ? summary.ledger->standing.at(i) : std::optional<LedgerStanding>();
    if (results[i].ledger && summary.ledger && object.ends_with("}}")) {
      // The ledger is the object's last member: its standing goes in before the two braces.
      document += object.substr(0, object.size() - 2);
      document += R"(,"agreement":)";
      document += standing ? '"' + std::string(standing_code(*standing)) + '"' : "null";
      document += "}}";
    } else {
      document += object;
    }
  }
  document += R"(],"summary":)";
  document += summary_text;
  document += '}';
  return document;
}

std::string pool_error_json(Reason reason, std::string_view detail, bool with_document_keys) {
  ordered_json json = {{"reason", reason_code(reason)}, {"detail", detail}};
  if (with_document_keys) {
    json["targets"] = ordered_json::array();
    json["summary"] = nullptr;
  }
  return json_line(json);
}

std::string pool_json_line(std::string_view name, PoolStack stack, const ProbeOutcome& outcome,
                           TargetFields fields) {
  ordered_json json = {{"name", name}, {"stack", stack_name(stack)}};
  if (stack == PoolStack::Node) {
    const auto admits = node_admission(outcome.reason, outcome.timings);
    json["node_stack"] = admits ? ordered_json(admission_code(*admits)) : ordered_json(nullptr);
    fields = node_stack_fields(fields);
  }
  // The single run's object, so that a script reads a target of the pool as it reads a single
  // run; its detail names the target's fields, since a pool run has no --zmq_ip to check.
  json.update(probe_json(outcome, pool_target_names(name, outcome.endpoint.value_or(""), fields)));
  return json_line(json);
}

}  // namespace curve_probe
