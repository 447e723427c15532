// The pool run as text: a table of the targets in file order, then one summary line.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pool/pool_results.hpp"
#include "report/input_names.hpp"

namespace curve_probe {

// A header row, then one row per target: name, stack (only where the targets are of more than
// one), endpoint, "ok" or the reason code ("validators only" or "open to any client" for a node
// stack that proved its key), and the tcp_connect, handshake and reply times in milliseconds
// ("-" where not reached), columns aligned; a name longer than 40 characters or an endpoint
// longer than 64 is cut to that width, ending in "...". With `explain`, each failed row is
// followed by its diagnosis sentence, indented, naming the targets' `fields` (a handshake_rejected
// row also by the server key derived from its DEST or dest), and each node stack that proved its
// key by what that proves.
std::vector<std::string> pool_table(std::span<const PoolResult> results, bool explain,
                                    TargetFields fields = TargetFields::TargetsFile);

// "7 targets: 5 ok, 1 refused, 1 no_reply; tolerates 2 failures; consensus reachable"; for a
// stopped run "...; interrupted by SIGTERM" in place of the consensus.
std::string pool_summary_line(const PoolSummary& summary);

// "pool ledger: 3 of 4 answering nodes agree on 12 transactions (root R); behind: Node4 (10)",
// then, each where there is one, "; ahead: Node5 (14)", "; diverged: Node6 (root R2)",
// "; unproven: Node7 (10; Node1's proof does not verify)" and "; unread: Node8" (the node
// answered, but not with its ledger); roots in full. Without a ledger held by more than half of
// the answering nodes: "pool ledger: no majority among 4 answering nodes: 10 transactions (root
// R) on Node1, Node2; 12 transactions (root R2) on Node3", then "; unread: ...". None when no
// node gave a ledger (summary.ledger).
std::optional<std::string> pool_ledger_line(std::span<const PoolResult> results,
                                            const PoolSummary& summary);

// Why a ledger stands unproven, with the node asked: "no answer from Node1", "Node1 answered
// with no proof", "Node1's proof is of another ledger", "Node1's proof does not verify".
std::string unproven_text(std::span<const PoolResult> results, const UnprovenLedger& unproven);

// "genesis: 9 transactions, 4 validators; not counted: Node5 (line 6: demoted), Node6 (line 8:
// no services)" (without "; not counted..." when every node transaction is a validator's): what the
// genesis file said of the pool, after the summary line.
std::string pool_genesis_line(const GenesisCounts& genesis);

// "2 targets stop after hop 3 (198.18.3.2): n1, n2", one a group, and for a hop silent for some
// targets and answering for others on the same way: "hop 1 (198.18.1.2) answers for other targets
// but not for n3: it limits its ICMP answers (a rate limit, not a firewall)".
std::vector<std::string> pool_path_lines(std::span<const PoolResult> results);

}  // namespace curve_probe
