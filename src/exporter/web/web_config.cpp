// Reading the web configuration file: YAML through yaml-cpp, then every key checked against the
// format, each fault refused with the line it is on.
#include "exporter/web/web_config.hpp"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <sstream>
#include <utility>

#include "errors/quoted.hpp"

namespace curve_probe::exporter {
namespace {

// The first fault met; thrown inside the walk over the document, caught by parse_web_config.
struct Refused {
  std::size_t line;
  std::string message;
};

// yaml-cpp counts lines from 0, and marks some nodes (an absent value) with -1.
std::size_t line_of(const YAML::Node& node) {
  const int line = node.Mark().line;
  return line < 0 ? 0 : static_cast<std::size_t>(line) + 1;
}

[[noreturn]] void refuse(const YAML::Node& at, std::string message) {
  throw Refused{line_of(at), std::move(message)};
}

// A key and its value, where the value's own place is unknown when it is absent ("key:").
struct Entry {
  std::string key;
  YAML::Node key_node;
  YAML::Node value;
  std::size_t line() const {
    // An absent value is marked where the next token starts, often on a later line.
    const std::size_t own = value.IsNull() ? 0 : line_of(value);
    return own != 0 ? own : line_of(key_node);
  }
};

[[noreturn]] void refuse(const Entry& at, std::string message) {
  throw Refused{at.line(), std::move(message)};
}

std::string kind_of(const YAML::Node& node) {
  if (node.IsMap()) return "a mapping";
  if (node.IsSequence()) return "a list";
  if (node.IsNull()) return "empty";
  return "a single value";
}

// The entries of a mapping, in order, each key a plain value given once. `what` names the
// mapping in diagnostics ("tls_server_config").
std::vector<Entry> entries_of(const YAML::Node& map, std::string_view what) {
  std::vector<Entry> entries;
  std::set<std::string> seen;
  for (const auto& pair : map) {
    if (!pair.first.IsScalar()) {
      refuse(pair.first,
             "a key of " + std::string(what) + " is " + kind_of(pair.first) + ", not a name");
    }
    Entry entry{pair.first.Scalar(), pair.first, pair.second};
    if (!seen.insert(entry.key).second) {
      refuse(pair.first,
             curve_probe::quoted(entry.key) + " is given twice in " + std::string(what));
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// The value of `entry` as text; an absent value is refused.
std::string text_of(const Entry& entry) {
  if (entry.value.IsNull()) refuse(entry, entry.key + " has no value");
  if (!entry.value.IsScalar()) {
    refuse(entry, entry.key + " is " + kind_of(entry.value) + ", not a single value");
  }
  return entry.value.Scalar();
}

// A mapping, or nothing for an absent value ("key:" alone).
bool is_map_or_absent(const Entry& entry) {
  if (entry.value.IsNull()) return false;
  if (!entry.value.IsMap())
    refuse(entry, entry.key + " is " + kind_of(entry.value) + ", not a mapping");
  return true;
}

bool boolean_of(const Entry& entry) {
  const std::string text = text_of(entry);
  if (text == "true" || text == "True" || text == "TRUE") return true;
  if (text == "false" || text == "False" || text == "FALSE") return false;
  refuse(entry, entry.key + " is " + curve_probe::quoted(text) + ", not true or false");
}

// The items of a list, each a single value; an absent value is an empty list.
std::vector<std::pair<std::string, YAML::Node>> list_of(const Entry& entry) {
  std::vector<std::pair<std::string, YAML::Node>> items;
  if (entry.value.IsNull()) return items;
  if (!entry.value.IsSequence()) {
    refuse(entry, entry.key + " is " + kind_of(entry.value) + ", not a list");
  }
  for (const YAML::Node& item : entry.value) {
    if (!item.IsScalar()) {
      refuse(item.IsNull() ? entry.value : item,
             "an item of " + entry.key + " is " + kind_of(item) + ", not a single value");
    }
    items.emplace_back(item.Scalar(), item);
  }
  return items;
}

std::filesystem::path path_of(const Entry& entry, const std::filesystem::path& folder) {
  const std::string text = text_of(entry);
  if (text.empty()) refuse(entry, entry.key + " is empty");
  const std::filesystem::path path(text);
  return path.is_absolute() ? path : folder / path;
}

template <typename Named>
std::string names_of(std::span<const Named> names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + std::string(names[i].name);
  }
  return text;
}

constexpr std::string_view VERSION_NAMES = "TLS10, TLS11, TLS12 or TLS13";
constexpr std::string_view CLIENT_AUTH_NAMES =
    "NoClientCert, RequestClientCert, RequireAnyClientCert, VerifyClientCertIfGiven or "
    "RequireAndVerifyClientCert";

TlsVersion version_of(const Entry& entry) {
  const std::string text = text_of(entry);
  const auto version = tls_version_named(text);
  if (!version) {
    refuse(entry,
           entry.key + " is " + curve_probe::quoted(text) + ", not " + std::string(VERSION_NAMES));
  }
  return *version;
}

// GnuTLS allows key exchanges and ciphers apart, not suite by suite: a list that names a cipher
// with one key exchange but not with the other would allow more than it says.
void check_suites_allowable(const Entry& entry, const std::vector<const CipherSuiteName*>& suites) {
  std::set<std::string_view> exchanges;
  std::set<std::pair<std::string_view, std::string_view>> ciphers;
  std::set<std::tuple<std::string_view, std::string_view, std::string_view>> listed;
  for (const CipherSuiteName* suite : suites) {
    if (suite->key_exchange.empty()) continue;
    exchanges.insert(suite->key_exchange);
    ciphers.emplace(suite->cipher, suite->mac);
    listed.emplace(suite->key_exchange, suite->cipher, suite->mac);
  }
  for (const CipherSuiteName& suite : cipher_suite_names()) {
    if (suite.key_exchange.empty() || !exchanges.contains(suite.key_exchange) ||
        !ciphers.contains({suite.cipher, suite.mac}) ||
        listed.contains({suite.key_exchange, suite.cipher, suite.mac})) {
      continue;
    }
    refuse(entry, "cipher_suites cannot be allowed without " + std::string(suite.name) +
                      " too: GnuTLS allows each key exchange with every cipher listed");
  }
}

TlsServerConfig tls_config_of(const Entry& section, const std::filesystem::path& folder) {
  TlsServerConfig tls;
  if (!section.value.IsNull() && !section.value.IsMap()) {
    refuse(section, section.key + " is " + kind_of(section.value) + ", not a mapping");
  }
  const Entry* cert = nullptr;
  const Entry* key = nullptr;
  const Entry* ca = nullptr;
  const Entry* client_auth = nullptr;
  const Entry* suites_entry = nullptr;
  const auto entries =
      section.value.IsNull() ? std::vector<Entry>{} : entries_of(section.value, section.key);
  for (const Entry& entry : entries) {
    if (entry.key == "cert_file") {
      tls.cert_file = path_of(entry, folder);
      cert = &entry;
    } else if (entry.key == "key_file") {
      tls.key_file = path_of(entry, folder);
      key = &entry;
    } else if (entry.key == "client_ca_file") {
      tls.client_ca_file = path_of(entry, folder);
      ca = &entry;
    } else if (entry.key == "client_auth_type") {
      const std::string text = text_of(entry);
      const auto auth = client_auth_named(text);
      if (!auth) {
        refuse(entry, "client_auth_type is " + curve_probe::quoted(text) + ", not " +
                          std::string(CLIENT_AUTH_NAMES));
      }
      tls.client_auth = *auth;
      client_auth = &entry;
    } else if (entry.key == "min_version") {
      tls.min_version = version_of(entry);
    } else if (entry.key == "max_version") {
      tls.max_version = version_of(entry);
    } else if (entry.key == "cipher_suites") {
      for (const auto& [name, node] : list_of(entry)) {
        const CipherSuiteName* suite = cipher_suite_named(name);
        if (suite == nullptr) {
          refuse(node, "cipher_suites: " + curve_probe::quoted(name) + " is not one of " +
                           names_of(cipher_suite_names()));
        }
        if (std::find(tls.cipher_suites.begin(), tls.cipher_suites.end(), suite) ==
            tls.cipher_suites.end()) {
          tls.cipher_suites.push_back(suite);
        }
      }
      suites_entry = &entry;
    } else if (entry.key == "prefer_server_cipher_suites") {
      tls.prefer_server_cipher_suites = boolean_of(entry);
    } else if (entry.key == "curve_preferences") {
      for (const auto& [name, node] : list_of(entry)) {
        const CurveName* curve = curve_named(name);
        if (curve == nullptr) {
          refuse(node, "curve_preferences: " + curve_probe::quoted(name) + " is not one of " +
                           names_of(curve_names()));
        }
        if (std::find(tls.curve_preferences.begin(), tls.curve_preferences.end(), curve) ==
            tls.curve_preferences.end()) {
          tls.curve_preferences.push_back(curve);
        }
      }
    } else if (entry.key == "cert" || entry.key == "key" || entry.key == "client_ca") {
      refuse(entry, "an inline " + entry.key + " is not supported: give " + entry.key +
                        "_file, the path of a PEM file");
    } else if (entry.key == "client_allowed_sans") {
      refuse(entry,
             "client_allowed_sans is not supported: give client_ca_file a CA that signs "
             "only the clients to let in");
    } else {
      refuse(entry.key_node,
             "unknown key " + curve_probe::quoted(entry.key) + " in tls_server_config");
    }
  }

  if (cert == nullptr && key == nullptr) {
    refuse(section.key_node, "tls_server_config needs cert_file and key_file");
  }
  if (key == nullptr) refuse(*cert, "cert_file is given without key_file");
  if (cert == nullptr) refuse(*key, "key_file is given without cert_file");
  if (tls.min_version > tls.max_version) {
    refuse(section.key_node, "min_version " + std::string(name_of(tls.min_version)) +
                                 " is above max_version " + std::string(name_of(tls.max_version)));
  }
  if (verifies_client(tls.client_auth) && ca == nullptr) {
    refuse(*client_auth, "client_auth_type " + std::string(name_of(tls.client_auth)) +
                             " needs client_ca_file, the CA that signs the clients' certificates");
  }
  if (ca != nullptr && tls.client_auth == ClientAuth::NoClientCert) {
    refuse(*ca,
           "client_ca_file is given but client_auth_type is NoClientCert: no client "
           "certificate would be asked for");
  }
  if (suites_entry != nullptr && !tls.cipher_suites.empty()) {
    check_suites_allowable(*suites_entry, tls.cipher_suites);
    const bool any_below_13 =
        std::any_of(tls.cipher_suites.begin(), tls.cipher_suites.end(),
                    [](const CipherSuiteName* suite) { return !suite->key_exchange.empty(); });
    if (!any_below_13 && tls.min_version < TlsVersion::Tls13 &&
        tls.max_version < TlsVersion::Tls13) {
      refuse(*suites_entry, "cipher_suites names only TLS 1.3 suites, but max_version is " +
                                std::string(name_of(tls.max_version)));
    }
  }
  return tls;
}

struct HeaderRule {
  std::string_view name;
  std::array<std::string_view, 2> allowed;  // the values allowed (any case); none: any
};
constexpr std::array HEADER_RULES{
    HeaderRule{"Content-Security-Policy", {}},
    HeaderRule{"X-Frame-Options", {"deny", "sameorigin"}},
    HeaderRule{"X-Content-Type-Options", {"nosniff", ""}},
    HeaderRule{"X-XSS-Protection", {}},
    HeaderRule{"Strict-Transport-Security", {}},
};

bool same_letters(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

std::vector<ResponseHeader> headers_of(const Entry& section) {
  std::vector<ResponseHeader> headers;
  if (!is_map_or_absent(section)) return headers;
  std::set<std::string_view> seen;
  std::size_t bytes = 0;
  for (const Entry& entry : entries_of(section.value, "headers")) {
    const auto rule =
        std::find_if(HEADER_RULES.begin(), HEADER_RULES.end(),
                     [&](const HeaderRule& r) { return same_letters(r.name, entry.key); });
    if (rule == HEADER_RULES.end()) {
      refuse(entry.key_node, "the header " + curve_probe::quoted(entry.key) +
                                 " cannot be set: only Content-Security-Policy, X-Frame-Options, "
                                 "X-Content-Type-Options, X-XSS-Protection and "
                                 "Strict-Transport-Security can");
    }
    if (!seen.insert(rule->name).second) {
      refuse(entry.key_node, "the header " + std::string(rule->name) + " is given twice");
    }
    const std::string value = entry.value.IsNull() ? std::string() : text_of(entry);
    if (value.empty()) continue;  // blank: not sent
    for (const char c : value) {
      const auto byte = static_cast<unsigned char>(c);
      if ((byte < 0x20 && c != '\t') || byte >= 0x7F) {
        refuse(entry,
               "the value of " + std::string(rule->name) +
                   " holds a character a header cannot carry: " + curve_probe::quoted(value));
      }
    }
    if (!rule->allowed[0].empty() &&
        std::none_of(rule->allowed.begin(), rule->allowed.end(), [&](std::string_view allowed) {
          return !allowed.empty() && same_letters(allowed, value);
        })) {
      std::string wanted(rule->allowed[0]);
      if (!rule->allowed[1].empty()) wanted += " or " + std::string(rule->allowed[1]);
      refuse(entry,
             std::string(rule->name) + " is " + curve_probe::quoted(value) + ", not " + wanted);
    }
    bytes += rule->name.size() + value.size() + 4;  // "Name: value\r\n"
    if (bytes > MAX_HEADER_BYTES) {
      refuse(entry, "the headers come to more than " + std::to_string(MAX_HEADER_BYTES >> 10U) +
                        " KiB with " + std::string(rule->name) + " (" +
                        std::to_string(value.size()) + " bytes), more than an answer has room for");
    }
    headers.push_back({std::string(rule->name), value});
  }
  return headers;
}

std::vector<ResponseHeader> http_config_of(const Entry& section) {
  std::vector<ResponseHeader> headers;
  if (!is_map_or_absent(section)) return headers;
  for (const Entry& entry : entries_of(section.value, section.key)) {
    if (entry.key == "headers") {
      headers = headers_of(entry);
    } else if (entry.key == "http2") {
      (void)boolean_of(entry);  // HTTP/1.1 is served either way
    } else {
      refuse(entry.key_node,
             "unknown key " + curve_probe::quoted(entry.key) + " in http_server_config");
    }
  }
  return headers;
}

std::vector<BasicAuthUser> users_of(const Entry& section) {
  std::vector<BasicAuthUser> users;
  if (!is_map_or_absent(section)) return users;
  for (const Entry& entry : entries_of(section.value, section.key)) {
    if (entry.key.empty()) refuse(entry.key_node, "basic_auth_users has a user with no name");
    if (entry.key.find(':') != std::string::npos) {
      refuse(entry.key_node, "the user name " + curve_probe::quoted(entry.key) +
                                 " holds ':', which basic authentication cannot send");
    }
    if (entry.value.IsNull()) {
      refuse(entry, "the user " + curve_probe::quoted(entry.key) + " has no password hash");
    }
    if (!entry.value.IsScalar()) {
      refuse(entry, "the password hash of " + curve_probe::quoted(entry.key) + " is " +
                        kind_of(entry.value) + ", not a bcrypt hash");
    }
    std::string hash = entry.value.Scalar();
    if (!is_bcrypt_hash(hash)) {
      // The hash itself is not repeated: it may be a password written in by mistake.
      refuse(entry, "the password hash of " + curve_probe::quoted(entry.key) +
                        " is not a bcrypt hash ($2a$, $2b$ or $2y$, a cost from 04 to 31, 53 "
                        "characters of salt and hash)");
    }
    users.push_back({entry.key, std::move(hash)});
  }
  std::sort(users.begin(), users.end(),
            [](const BasicAuthUser& a, const BasicAuthUser& b) { return a.name < b.name; });
  return users;
}

WebConfig config_of(const YAML::Node& root, const std::filesystem::path& folder) {
  WebConfig config;
  if (root.IsNull()) return config;
  if (!root.IsMap()) refuse(root, "the file is " + kind_of(root) + ", not a mapping of settings");
  for (const Entry& entry : entries_of(root, "the file")) {
    if (entry.key == "tls_server_config") {
      config.tls = tls_config_of(entry, folder);
    } else if (entry.key == "http_server_config") {
      config.headers = http_config_of(entry);
    } else if (entry.key == "basic_auth_users") {
      config.users = users_of(entry);
    } else if (entry.key == "rate_limit") {
      refuse(entry.key_node, "rate_limit is not supported: --max-probes bounds the probes at once");
    } else {
      refuse(entry.key_node, "unknown key " + curve_probe::quoted(entry.key));
    }
  }
  return config;
}

// Lists and mappings nested deeper than this are refused where they pass it: no web
// configuration nests more than four, and yaml-cpp's own bound says nothing of the place.
constexpr int MOST_NESTING = 64;

// Counts the documents of a YAML stream and keeps where the second starts; refuses nesting deeper
// than MOST_NESTING.
class DocumentCounter : public YAML::EventHandler {
 public:
  void OnDocumentStart(const YAML::Mark& mark) override {
    if (++count == 2) second_start = mark;
  }
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark& /*mark*/, YAML::anchor_t /*anchor*/) override {}
  void OnAlias(const YAML::Mark& /*mark*/, YAML::anchor_t /*anchor*/) override {}
  void OnScalar(const YAML::Mark& /*mark*/, const std::string& /*tag*/, YAML::anchor_t /*anchor*/,
                const std::string& /*value*/) override {}
  void OnSequenceStart(const YAML::Mark& mark, const std::string& /*tag*/,
                       YAML::anchor_t /*anchor*/, YAML::EmitterStyle::value /*style*/) override {
    deeper(mark);
  }
  void OnSequenceEnd() override { --depth_; }
  void OnMapStart(const YAML::Mark& mark, const std::string& /*tag*/, YAML::anchor_t /*anchor*/,
                  YAML::EmitterStyle::value /*style*/) override {
    deeper(mark);
  }
  void OnMapEnd() override { --depth_; }

  int count = 0;
  YAML::Mark second_start;

 private:
  void deeper(const YAML::Mark& mark) {
    if (++depth_ <= MOST_NESTING) return;
    // The line alone: yaml-cpp's columns for flow collections are not where they start.
    throw Refused{
        mark.line < 0 ? 0 : static_cast<std::size_t>(mark.line) + 1,
        "lists and mappings are nested deeper than " + std::to_string(MOST_NESTING) + " levels"};
  }

  int depth_ = 0;
};

// Whether the stream holds more than one document, and where the second starts. Asked of the
// parser document by document, no further than the second: yaml-cpp 0.7's LoadAll can find
// empty documents without end in some malformed text.
std::optional<YAML::Mark> second_document(const std::string& text) {
  std::istringstream stream(text);
  YAML::Parser parser(stream);
  DocumentCounter counter;
  while (counter.count < 2 && parser.HandleNextDocument(counter)) {
  }
  if (counter.count < 2) return std::nullopt;
  return counter.second_start;
}

bool is_bcrypt_letter(char c) {
  return c == '.' || c == '/' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9');
}

}  // namespace

std::string WebConfigError::text() const {
  return file_name + ":" + (line == 0 ? "" : std::to_string(line) + ":") + " " + message;
}

bool is_bcrypt_hash(std::string_view hash) {
  constexpr std::size_t LENGTH = 60;
  if (hash.size() != LENGTH) return false;
  const std::string_view prefix = hash.substr(0, 4);
  if (prefix != "$2a$" && prefix != "$2b$" && prefix != "$2y$") return false;
  const char tens = hash[4];
  const char ones = hash[5];
  if (tens < '0' || tens > '3' || ones < '0' || ones > '9' || hash[6] != '$') return false;
  const int cost = (tens - '0') * 10 + (ones - '0');
  if (cost < 4 || cost > 31) return false;
  return std::all_of(hash.begin() + 7, hash.end(), is_bcrypt_letter);
}

Result<WebConfig, WebConfigError> parse_web_config(std::string_view file_name,
                                                   std::string_view text,
                                                   const std::filesystem::path& folder) {
  const auto error = [&](std::size_t line, std::string message) {
    return Err{WebConfigError{std::string(file_name), line, std::move(message)}};
  };
  if (text.size() > MAX_WEB_CONFIG_BYTES) {
    return error(0,
                 "the file is larger than " + std::to_string(MAX_WEB_CONFIG_BYTES >> 10U) + " KiB");
  }
  try {
    const std::string document(text);
    if (const auto second = second_document(document)) {
      return error(second->line < 0 ? 0 : static_cast<std::size_t>(second->line) + 1,
                   "the file holds more than one YAML document");
    }
    return config_of(YAML::Load(document), folder);
  } catch (const Refused& refused) {
    return error(refused.line, refused.message);
  } catch (const YAML::Exception& yaml) {
    const int line = yaml.mark.line;
    return error(line < 0 ? 0 : static_cast<std::size_t>(line) + 1, "not YAML: " + yaml.msg);
  }
}

}  // namespace curve_probe::exporter
