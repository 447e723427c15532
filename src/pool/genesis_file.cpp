// Reading the genesis file: each line a JSON transaction, the node transactions folded into the
// nodes they define, then the validators among them checked as targets.
#include "pool/genesis_file.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <tuple>
#include <utility>

#include "errors/quoted.hpp"
#include "pool/pool_file_checks.hpp"
#include "probe/address/endpoint.hpp"

namespace curve_probe {
namespace {

using nlohmann::json;

// The type of a node's entry; the pool's other transactions are counted and skipped.
constexpr std::string_view NODE_TYPE = "0";
constexpr std::string_view VALIDATOR = "VALIDATOR";
// Deeper than any transaction: a line nested further is refused before it is parsed, so that a
// line of brackets costs no more than its length.
constexpr int MOST_DEPTH = 32;
// How much of a field's value a diagnostic shows.
constexpr std::size_t SHOWN_BYTES = 60;

// What a node's transactions have said of it so far.
struct Node {
  std::string dest;
  curve25519::PublicKey server_key;
  std::size_t first_line;
  std::size_t last_line;
  std::optional<std::string> alias;
  std::optional<std::string> client_ip;
  std::optional<std::uint16_t> client_port;
  std::optional<std::string> node_ip;
  std::optional<std::uint16_t> node_port;
  bool validator = false;
  bool was_validator = false;
  std::size_t services_line = 0;  // of the latest services; 0 where none came
  std::optional<std::pair<std::string, std::size_t>> look_alike;  // a misspelled services
};

// Whether `key` reads as "services" mistyped: the same letters in another case, or at most two
// letters off ("service", "servcies").
bool looks_like_services(std::string_view key) {
  constexpr std::string_view SERVICES = "services";
  if (key == SERVICES || key.size() > SERVICES.size() + 2 || key.size() + 2 < SERVICES.size()) {
    return false;
  }
  std::string lower(key);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  // Levenshtein distance, one row at a time.
  std::vector<std::size_t> row(SERVICES.size() + 1);
  for (std::size_t j = 0; j < row.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= lower.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= SERVICES.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min(
          {row[j] + 1, row[j - 1] + 1, diagonal + (lower[i - 1] == SERVICES[j - 1] ? 0U : 1U)});
      diagonal = above;
    }
  }
  return row.back() <= 2;
}

// An address a probe can connect to as it stands.
bool is_probe_address(const std::string& address) {
  in_addr v4{};
  in6_addr v6{};
  return inet_pton(AF_INET, address.c_str(), &v4) == 1 ||
         inet_pton(AF_INET6, address.c_str(), &v6) == 1 || is_host_name(address);
}

bool is_blank_line(std::string_view text) {
  return text.find_first_not_of(" \t") == std::string_view::npos;
}

// `value` as a diagnostic quotes it: a string as curve_probe::quoted() does, anything else as JSON,
// either cut short after SHOWN_BYTES.
std::string shown(const json& value) {
  std::string text = value.is_string() ? curve_probe::quoted(value.get_ref<const std::string&>())
                                       : value.dump(-1, ' ', true, json::error_handler_t::replace);
  if (text.size() > SHOWN_BYTES) {
    text.resize(SHOWN_BYTES);
    text += "...";
  }
  return text;
}

// The member `name` of `object`, or null when it is absent or null: a transaction that does not
// carry a field leaves it as it was.
const json* member(const json& object, std::string_view name) {
  const auto found = object.find(name);
  if (found == object.end() || found->is_null()) return nullptr;
  return &*found;
}

// Whether the brackets of `text` (outside its strings) nest deeper than `most`: a line of
// brackets would otherwise be built into as many nested values before anything could refuse it.
bool nests_deeper_than(std::string_view text, int most) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character, a quote among them
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > most) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

// The whole line as a JSON object, or what is wrong with it.
Result<json, std::string> parse_line(std::string_view text) {
  if (nests_deeper_than(text, MOST_DEPTH)) {
    return Err{"the line is not a transaction (nested deeper than " + std::to_string(MOST_DEPTH) +
               " levels)"};
  }
  json parsed;
  try {
    parsed = json::parse(text);
  } catch (const json::parse_error& error) {
    return Err{"the line is not a JSON object (not JSON from column " +
               std::to_string(std::max<std::size_t>(error.byte, 1)) + ")"};
  } catch (const json::exception&) {
    // The one other failure of the parse: a number beyond a double, such as 1e400.
    return Err{std::string("the line is not a JSON object (a number out of range)")};
  }
  if (!parsed.is_object()) return Err{std::string("the line is not a JSON object")};
  return parsed;
}

class GenesisReader {
 public:
  explicit GenesisReader(std::string_view file_name) : file_name_(file_name) {}

  // Takes the transaction of line `line`.
  std::optional<TargetsError> add(std::size_t line, std::string_view text) {
    if (auto problem = text_problem(text)) return error(line, std::move(*problem));
    if (is_blank_line(text)) return std::nullopt;
    ++transactions_;
    auto parsed = parse_line(text);
    if (!parsed) return error(line, std::move(parsed).error());
    const json& transaction = parsed.value();
    // The layout of today wraps the transaction in "txn", beside its signature and metadata; the
    // older one is the transaction itself, with "dest" and "data" beside "type".
    const json* txn = member(transaction, "txn");
    const bool wrapped = txn != nullptr && txn->is_object();
    if (!wrapped) txn = &transaction;
    const json* type = member(*txn, "type");
    const json* body = wrapped ? member(*txn, "data") : txn;
    if (type != nullptr && type->is_number_integer() && type->get<std::int64_t>() == 0) {
      not_counted_.push_back(
          NotCounted{name_in(body), line, "type 0 as a number, not the text \"0\""});
      return std::nullopt;
    }
    if (type == nullptr || !type->is_string() || type->get_ref<const std::string&>() != NODE_TYPE) {
      return std::nullopt;
    }
    if (body == nullptr) return error(line, "the node transaction has no dest");
    if (!body->is_object()) return error(line, "the node transaction's data is not an object");
    return add_node(line, *body);
  }

  // The pool, once every line is in.
  Result<GenesisPool, TargetsError> finish() {
    GenesisPool pool;
    pool.transactions = transactions_;
    std::map<std::string, std::size_t, std::less<>> lines_by_alias;
    pool.not_counted = std::move(not_counted_);
    for (Node& node : nodes_) {
      if (!node.validator) {
        const std::string name = node.alias.value_or(node.dest);
        if (node.was_validator) {
          pool.demoted.push_back(name);
          pool.not_counted.push_back(NotCounted{name, node.services_line, "demoted"});
        } else if (node.services_line != 0) {
          pool.not_counted.push_back(
              NotCounted{name, node.services_line, "services without VALIDATOR"});
        } else if (node.look_alike) {
          pool.not_counted.push_back(
              NotCounted{name, node.look_alike->second,
                         "misspelled services: " + curve_probe::quoted(node.look_alike->first)});
        } else {
          pool.not_counted.push_back(NotCounted{name, node.first_line, "no services"});
        }
        continue;
      }
      const std::string missing = !node.alias         ? "alias"
                                  : !node.client_ip   ? "client_ip"
                                  : !node.client_port ? "client_port"
                                                      : "";
      if (!missing.empty()) {
        std::string message =
            (node.alias ? "the validator " + curve_probe::quoted(*node.alias)
                        : "the validator with dest " + curve_probe::quoted(node.dest)) +
            " has no " + missing;
        if (node.last_line != node.first_line) {
          message += " (nor has any of its updates, the last on line " +
                     std::to_string(node.last_line) + ")";
        }
        return Err{error(node.first_line, std::move(message))};
      }
      const auto [earlier, added] = lines_by_alias.emplace(*node.alias, node.first_line);
      if (!added) {
        return Err{error(node.first_line, "the alias " + curve_probe::quoted(*node.alias) +
                                              " is already that of the validator of line " +
                                              std::to_string(earlier->second))};
      }
      pool.targets.push_back(
          PoolTarget{std::move(*node.alias), std::move(node.dest), std::move(*node.client_ip),
                     std::to_string(*node.client_port), node.first_line, node.server_key,
                     node.node_ip.value_or(""),
                     node.node_port ? std::to_string(*node.node_port) : std::string()});
    }
    std::stable_sort(pool.not_counted.begin(), pool.not_counted.end(),
                     [](const NotCounted& a, const NotCounted& b) { return a.line < b.line; });
    if (pool.targets.empty()) {
      return Err{TargetsError{std::string(file_name_), 0,
                              "no validator in it; a validator is a node transaction (type \"0\") "
                              "whose services hold \"VALIDATOR\""}};
    }
    return pool;
  }

 private:
  TargetsError error(std::size_t line, std::string message) const {
    return TargetsError{std::string(file_name_), line, std::move(message)};
  }

  std::optional<TargetsError> add_node(std::size_t line, const json& body) {
    const json* dest = member(body, "dest");
    if (dest == nullptr) return error(line, "the node transaction has no dest");
    if (!dest->is_string()) return error(line, "dest " + shown(*dest) + " is not a string");
    const auto& dest_text = dest->get_ref<const std::string&>();
    auto known = index_by_dest_.find(dest_text);
    if (known == index_by_dest_.end()) {
      auto key = verification_key("dest", dest_text);
      if (!key) return error(line, std::move(key).error());
      known = index_by_dest_.emplace(dest_text, nodes_.size()).first;
      nodes_.push_back(
          Node{dest_text, key.value(), line, line, {}, {}, {}, {}, {}, false, false, 0, {}});
    }
    Node& node = nodes_[known->second];
    node.last_line = line;
    const json* fields = member(body, "data");
    if (fields == nullptr) return std::nullopt;
    if (!fields->is_object()) return error(line, "the node's data is not an object");
    return update(line, node, *fields);
  }

  // The fields that the transaction carries replace the node's; the others stay.
  std::optional<TargetsError> update(std::size_t line, Node& node, const json& fields) {
    if (const json* alias = member(fields, "alias")) {
      auto text = text_field("alias", *alias);
      if (!text) return error(line, std::move(text).error());
      node.alias = std::move(text).value();
    }
    // Each stack's address and port: the client stack's, which a pool run probes, and the node
    // stack's, which the other validators reach.
    for (const auto& [ip_name, ip, port_name, port] :
         {std::tuple{"client_ip", &node.client_ip, "client_port", &node.client_port},
          std::tuple{"node_ip", &node.node_ip, "node_port", &node.node_port}}) {
      if (const json* value = member(fields, ip_name)) {
        auto text = text_field(ip_name, *value);
        if (!text) return error(line, std::move(text).error());
        if (!is_probe_address(text.value())) {
          return error(line, std::string(ip_name) + " " + shown(*value) +
                                 " is neither an IP address nor a host name");
        }
        *ip = std::move(text).value();
      }
      if (const json* value = member(fields, port_name)) {
        const auto number = port_of(*value);
        if (!number) {
          return error(line, std::string(port_name) + " " + shown(*value) +
                                 " is not a number from 1 to 65535 (a JSON number, or a text of "
                                 "its digits alone)");
        }
        *port = *number;
      }
    }
    if (const json* services = member(fields, "services")) {
      if (!services->is_array()) {
        return error(line, "services " + shown(*services) + " is not a list");
      }
      node.validator = std::any_of(services->begin(), services->end(), [](const json& service) {
        return service.is_string() && service.get_ref<const std::string&>() == VALIDATOR;
      });
      node.was_validator = node.was_validator || node.validator;
      node.services_line = line;
    }
    for (const auto& [key, value] : fields.items()) {
      if (looks_like_services(key)) node.look_alike.emplace(key, line);
    }
    return std::nullopt;
  }

  // The alias or dest a transaction gives its node, for naming one not read as a node.
  static std::string name_in(const json* body) {
    if (body == nullptr || !body->is_object()) return {};
    const json* fields = member(*body, "data");
    if (fields != nullptr && fields->is_object()) {
      const json* alias = member(*fields, "alias");
      if (alias != nullptr && alias->is_string()) return alias->get<std::string>();
    }
    const json* dest = member(*body, "dest");
    if (dest != nullptr && dest->is_string()) return dest->get<std::string>();
    return {};
  }

  // A field that a report prints back: a string, not empty, of text a terminal shows as it is.
  static Result<std::string, std::string> text_field(std::string_view name, const json& value) {
    if (!value.is_string()) return Err{std::string(name) + " " + shown(value) + " is not a string"};
    const auto& text = value.get_ref<const std::string&>();
    if (text.empty()) return Err{std::string(name) + " is empty"};
    if (auto problem = text_problem(text, name)) return Err{std::move(*problem)};
    return text;
  }

  // A JSON integer, or a text of decimal digits, from 1 to 65535.
  static std::optional<std::uint16_t> port_of(const json& value) {
    std::int64_t port = 0;
    if (value.is_number_integer()) {
      port = value.get<std::int64_t>();
    } else if (value.is_string()) {
      const auto& text = value.get_ref<const std::string&>();
      if (text.empty() || text.size() > 5 ||
          text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
      }
      port = std::stoll(text);
    } else {
      return std::nullopt;
    }
    if (port < 1 || port > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(port);
  }

  std::string_view file_name_;
  std::size_t transactions_ = 0;
  std::vector<Node> nodes_;              // in the order of their first transaction
  std::vector<NotCounted> not_counted_;  // transactions not read as a node's
  std::map<std::string, std::size_t, std::less<>> index_by_dest_;
};

}  // namespace

Result<GenesisPool, TargetsError> read_genesis(std::string_view file_name,
                                               std::string_view content) {
  return read_genesis(file_name, content, -1);
}

Result<GenesisPool, TargetsError> read_genesis(std::string_view file_name, std::string_view content,
                                               int stop_fd) {
  // A few milliseconds of reading between two looks at `stop_fd`.
  constexpr std::size_t LINES_BETWEEN_LOOKS = 256;
  GenesisReader reader(file_name);
  LineReader lines(content);
  std::size_t read = 0;
  while (const auto line = lines.next()) {
    if (stop_fd >= 0 && read++ % LINES_BETWEEN_LOOKS == 0) {
      pollfd stop{stop_fd, POLLIN, 0};
      if (::poll(&stop, 1, 0) > 0) {
        return Err{TargetsError{std::string(file_name), 0, "reading it was cut short by a stop"}};
      }
    }
    if (auto failure = reader.add(line->number, line->text)) return Err{std::move(*failure)};
  }
  return reader.finish();
}

Result<GenesisPool, TargetsError> load_genesis(const std::string& path) {
  auto input = read_targets_input(path);
  if (!input) return Err{std::move(input).error()};
  return read_genesis(input.value().file_name, input.value().content);
}

Result<GenesisPool, TargetsError> load_genesis(const std::string& path, const ReadLimit& limit) {
  auto input = read_targets_input(path, limit);
  if (!input) return Err{std::move(input).error()};
  return read_genesis(input.value().file_name, input.value().content, limit.stop_fd);
}

}  // namespace curve_probe
