// The pool run in JSON: one document for "--output json", one line per target for "jsonl".
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "pool/pool_results.hpp"
#include "report/input_names.hpp"

namespace curve_probe {

// {"targets": [...], "summary": {"total", "ok", "failed", "by_reason": {code: count},
// "tolerated_failures", "consensus_reachable", "elapsed_ms", "interrupted_by" (the signal's name
// or null), for a run that probed the node stacks "stacks" ({"client", "node"}: each stack
// probed as {"failing", "tolerated_failures", "consensus_reachable"}) and "node_stacks"
// ({"validators_only", "open_to_any_client", "failing"}: names), "ledger" (the pool's agreement
// among the client stacks: {"size", "root" (both null without a majority), "agreeing",
// "answering", "behind": [names], "ahead": [...], "diverged": [...], "unproven": [{"name",
// "asked", "why"}], "unread": [...], "roots": [{"size", "root", "nodes": [names]}]}, or null when
// no node gave a ledger), and for a pool from a genesis file "genesis": {"transactions",
// "validators", "demoted": [aliases], "not_counted": [{"name", "line", "why"}]}}}; "total" counts
// the targets (one a validator and stack), "ok" those that answered as their stack should,
// "tolerated_failures" and "consensus_reachable" the validators (PoolSummary::health); each
// target is the single run's object after "name", "stack" and, for a node stack, "node_stack",
// its "ledger" with "agreement" (standing_code, or null without a majority) where the summary
// has a ledger. Compact, on one line; bytes that are not UTF-8 become U+FFFD. Each target's
// object as kept (PoolResult::json).
std::string pool_json(std::span<const PoolResult> results, const PoolSummary& summary);

// What a pool run that could not run prints in place of its document (a file or command line it
// cannot use, its own failure), on one line: {"reason": code, "detail": `detail`, "targets": [],
// "summary": null}, the reason and detail as a single run's object has them, and the document's
// own keys empty, so that a script reading either finds them. For jsonl, the reason and detail
// alone.
std::string pool_error_json(Reason reason, std::string_view detail, bool with_document_keys);

// The object of one target, `name` of `stack` and its probe's `outcome`, as in the document, on
// one line: the single run's object, detail and all (naming the target's `fields`), after the
// name, the stack and, for a node stack, "node_stack": "validators_only", "open_to_any_client" or
// null (failed).
std::string pool_json_line(std::string_view name, PoolStack stack, const ProbeOutcome& outcome,
                           TargetFields fields = TargetFields::TargetsFile);

}  // namespace curve_probe
