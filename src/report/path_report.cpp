// Wording a traced path.
#include "report/path_report.hpp"

#include <algorithm>

#include "pool/pool_paths.hpp"
#include "report/milliseconds.hpp"
#include "report/pool_report_text.hpp"

namespace curve_probe {
namespace {

using nlohmann::ordered_json;

bool is_v6(const TracedPath& path) { return path.destination.find(':') != std::string::npos; }

// How traceroutes mark an unreachable: !N network, !H host, !P protocol, !X prohibited, or the
// code itself; nothing for the port unreachable of the node's own host.
std::string unreachable_mark(bool v6, const IcmpKind& icmp) {
  if (v6) {
    switch (icmp.code) {
      case 0:
        return " !N";
      case 1:
        return " !X";
      case 3:
        return " !H";
      case 4:
        return "";
      default:
        return " !" + std::to_string(icmp.code);
    }
  }
  switch (icmp.code) {
    case 0:
      return " !N";
    case 1:
      return " !H";
    case 2:
      return " !P";
    case 3:
      return "";
    case 9:
    case 10:
    case 13:
      return " !X";
    default:
      return " !" + std::to_string(icmp.code);
  }
}

// What an unreachable says, for the sentence.
std::string unreachable_words(bool v6, const IcmpKind& icmp) {
  const int code = icmp.code;
  if (code == 0) return "no route to the node's network";  // in ICMP and ICMPv6 alike
  if (v6 ? code == 3 : code == 1) return "no route to the node's host";
  if (v6 ? code == 4 : code == 3) return "nothing takes the port there";
  if (v6 ? code == 1 : (code == 9 || code == 10 || code == 13)) {
    return "a firewall there rejects it";
  }
  return "ICMP type " + std::to_string(icmp.type) + " code " + std::to_string(code);
}

std::string at_hop(const TraceHop& hop) {
  return "hop " + std::to_string(hop.ttl) + " (" + hop.address.value_or("no address") + ")";
}

std::string names_of(std::span<const PoolResult> results, const std::vector<std::size_t>& which) {
  std::string names;
  for (const std::size_t i : which) {
    if (!names.empty()) names += ", ";
    names += results[i].name;
  }
  return names;
}

std::string targets_count(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " target" : " targets");
}

}  // namespace

std::string hop_line(const TracedPath& path, const TraceHop& hop) {
  std::string line = (hop.ttl < 10 ? " " : "") + std::to_string(hop.ttl) + "  ";
  if (!hop.answered()) return line + "*";
  line += hop.address.value_or("?");
  if (hop.rtt_us) line += "  " + milliseconds_text(*hop.rtt_us) + " ms";
  if (hop.answer == HopAnswer::Unreachable && hop.icmp)
    line += unreachable_mark(is_v6(path), *hop.icmp);
  if (hop.answer == HopAnswer::Node) line += "  (the node)";
  return line;
}

std::vector<std::string> path_lines(const TracedPath& path) {
  std::vector<std::string> lines;
  lines.push_back("Path to " + path.destination + " port " + std::to_string(path.port) + ", " +
                  std::to_string(path.hops_tried) + " hops tried:");
  const std::optional<int> last = path.last_answering_hop();
  const int shown = std::min<int>(static_cast<int>(path.hops.size()), last.value_or(0) + 1);
  for (int i = 0; i < shown; ++i)
    lines.push_back(hop_line(path, path.hops[static_cast<std::size_t>(i)]));
  if (static_cast<int>(path.hops.size()) > shown) {
    lines.push_back("    (hops " + std::to_string(shown + 1) + " to " +
                    std::to_string(path.hops.size()) + ": no answer either)");
  }
  lines.push_back("Path: " + path_meaning(path));
  return lines;
}

std::string path_meaning(const TracedPath& path) {
  const bool v6 = is_v6(path);
  const TraceHop* last = path.last_answer();
  std::string sentence;
  if (last == nullptr) {
    if (path.lookup_failed) {
      return "the trace could not send its SYNs: looking " + path.destination +
             " up: " + (path.failure.empty() ? std::string("no address") : path.failure);
    }
    if (!path.failure.empty()) return "the trace could not send its SYNs: " + path.failure;
    if (path.hops_tried == 0) return "the trace was cut short before it sent a SYN";
    sentence =
        "no hop answers, not even the first: the SYNs are dropped on this machine's own "
        "network, or no router on the way answers with time-exceeded";
  } else if (last->answer == HopAnswer::Node) {
    sentence = "the SYN reaches the node at " + at_hop(*last) +
               ", which answers it: the path is open now, so what kept the probe out lets some "
               "connections through or has changed since";
  } else if (last->answer == HopAnswer::Unreachable && path.reached) {
    sentence = "the node's own host at " + at_hop(*last) + " turns the SYN away (" +
               unreachable_words(v6, last->icmp.value_or(IcmpKind{})) +
               "): a firewall on the node rejects it";
  } else if (last->answer == HopAnswer::Unreachable) {
    sentence = at_hop(*last) + " answers that the node cannot be reached (" +
               unreachable_words(v6, last->icmp.value_or(IcmpKind{})) + "): the path ends there";
  } else {
    sentence = "the SYN gets as far as " + at_hop(*last) +
               " and nothing answers from further on: a firewall drops it there (as it forwards "
               "it), at a hop past it or on the node";
  }
  if (path.cut_short && (last == nullptr || last->answer == HopAnswer::TimeExceeded)) {
    sentence += " (the trace was cut short before its wait had ended)";
  }
  // Silent hops below one that answered: those routers forward the SYN and say nothing.
  std::vector<int> quiet;
  if (last != nullptr) {
    for (const TraceHop& hop : path.hops) {
      if (hop.ttl >= last->ttl) break;
      if (!hop.answered()) quiet.push_back(hop.ttl);
    }
  }
  if (!quiet.empty()) {
    std::string which;
    for (std::size_t i = 0; i < quiet.size(); ++i) {
      if (i > 0) which += i + 1 == quiet.size() ? " and " : ", ";
      which += std::to_string(quiet[i]);
    }
    sentence += quiet.size() == 1
                    ? ". Hop " + which +
                          " is silent while hops past it answer: that router forwards the SYN "
                          "but does not answer with time-exceeded (or limits how often it "
                          "does); it is no firewall"
                    : ". Hops " + which +
                          " are silent while hops past them answer: those routers forward the "
                          "SYN but do not answer with time-exceeded (or limit how often they "
                          "do); they are no firewall";
  }
  return sentence;
}

ordered_json path_json(const std::optional<TracedPath>& path) {
  if (!path) return nullptr;
  ordered_json hops = ordered_json::array();
  for (const TraceHop& hop : path->hops) {
    hops.push_back(
        {{"ttl", hop.ttl},
         {"address", hop.address ? ordered_json(*hop.address) : ordered_json(nullptr)},
         {"rtt_ms", hop.rtt_us ? ordered_json(static_cast<double>(*hop.rtt_us) / 1000.0)
                               : ordered_json(nullptr)},
         {"answer",
          hop.answer ? ordered_json(hop_answer_name(*hop.answer)) : ordered_json(nullptr)},
         {"icmp", hop.icmp ? ordered_json{{"type", hop.icmp->type}, {"code", hop.icmp->code}}
                           : ordered_json(nullptr)}});
  }
  const TraceHop* last = path->last_answer();
  return {{"reached", path->reached},
          {"last_answering_hop", last ? ordered_json(last->ttl) : ordered_json(nullptr)},
          {"last_answering_address",
           last && last->address ? ordered_json(*last->address) : ordered_json(nullptr)},
          {"hops", std::move(hops)}};
}

ordered_json pool_paths_json(std::span<const PoolResult> results) {
  ordered_json groups = ordered_json::array();
  for (const PathGroup& group : group_paths(results)) {
    ordered_json names = ordered_json::array();
    for (const std::size_t i : group.targets) names.push_back(results[i].name);
    groups.push_back(
        {{"last_answering_hop", group.last_answering_hop ? ordered_json(*group.last_answering_hop)
                                                         : ordered_json(nullptr)},
         {"last_answering_address", group.last_answering_address.empty()
                                        ? ordered_json(nullptr)
                                        : ordered_json(group.last_answering_address)},
         {"targets", std::move(names)}});
  }
  return groups;
}

std::vector<std::string> pool_path_lines(std::span<const PoolResult> results) {
  std::vector<std::string> lines;
  for (const PathGroup& group : group_paths(results)) {
    const std::size_t count = group.targets.size();
    const std::string names = names_of(results, group.targets);
    if (!group.last_answering_hop) {
      lines.push_back(targets_count(count) + (count == 1 ? " has" : " have") +
                      " no hop that answers: " + names);
      continue;
    }
    const bool reached = results[group.targets.front()].path->reached;
    lines.push_back(targets_count(count) +
                    (reached ? (count == 1 ? " is reached at hop " : " are reached at hop ")
                             : (count == 1 ? " stops after hop " : " stop after hop ")) +
                    std::to_string(*group.last_answering_hop) + " (" +
                    std::string(group.last_answering_address) + "): " + names);
  }
  for (const LimitedHop& hop : rate_limited_hops(results)) {
    lines.push_back("hop " + std::to_string(hop.hop) + " (" + std::string(hop.address) +
                    ") answers for other targets but not for " + names_of(results, hop.silent) +
                    ": it limits its ICMP answers (a rate limit, not a firewall)");
  }
  return lines;
}

}  // namespace curve_probe
