// Reading the web configuration file: YAML through yaml-cpp, then every key checked against the
// format, each fault refused with the line it is on.
#include "exporter/web/web_config.hpp"

#include <crypt.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <sstream>
#include <utility>

#include "errors/quoted.hpp"
#include "exporter/web/ascii_case.hpp"

namespace curve_probe::exporter {
namespace {

// The first fault met; thrown inside the walk over the document, caught by parse_web_config.
struct Refused {
  // From 1, as line_of counts; 0 when no place is known, which parse_web_config hands on as it is.
  std::size_t line;
  std::string message;
};

// yaml-cpp counts lines from 0, and marks some nodes (an absent value) with -1.
std::size_t line_of(const YAML::Node& node) {
  const int line = node.Mark().line;
  return line < 0 ? 0 : static_cast<std::size_t>(line) + 1;
}

// Leaves the whole walk at once, so code after a call may rely on the condition that was checked.
// Being noreturn, it can also end a function that returns a value, as in boolean_of.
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

// For a fault in the value; where the key itself is wrong, callers pass key_node instead.
[[noreturn]] void refuse(const Entry& at, std::string message) {
  throw Refused{at.line(), std::move(message)};
}

// Worded to follow "is" in the messages.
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
    // The comparison is exact, so names that differ only in case both pass here; headers_of checks
    // again for those. The set holds its own copy of the key, which leaves `entry` free to be
    // moved below.
    if (!seen.insert(entry.key).second) {
      refuse(pair.first,
             curve_probe::quoted(entry.key) + " is given twice in " + std::string(what));
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// One key of a mapping the format fixes, and how its value is read into `Target`, the part of
// the configuration being built.
template <typename Target>
struct KeyReader {
  std::string_view key;
  void (*read)(const Entry& entry, Target& into);
};

// The strict mapping: a mapping whose keys are those of `readers`, each read by its reader in
// the order the file gives them. `what` names the mapping in diagnostics ("tls_server_config",
// "the file"); a key that is not a name, one given twice or one with no reader is refused where
// it stands (as unknown `in` the mapping: " in tls_server_config", or empty at the file's top).
template <typename Target, std::size_t N>
void read_mapping(const YAML::Node& map, std::string_view what,
                  const std::array<KeyReader<Target>, N>& readers, std::string_view in,
                  Target& into) {
  for (const Entry& entry : entries_of(map, what)) {
    const auto reader =
        std::find_if(readers.begin(), readers.end(),
                     [&](const KeyReader<Target>& r) { return r.key == entry.key; });
    if (reader == readers.end()) {
      refuse(entry.key_node, "unknown key " + curve_probe::quoted(entry.key) + std::string(in));
    }
    reader->read(entry, into);
  }
}

// The same for the value of `section`, a mapping or nothing ("key:" alone, no keys).
template <typename Target, std::size_t N>
void read_mapping(const Entry& section, const std::array<KeyReader<Target>, N>& readers,
                  Target& into) {
  if (section.value.IsNull()) return;
  if (!section.value.IsMap()) {
    refuse(section, section.key + " is " + kind_of(section.value) + ", not a mapping");
  }
  read_mapping(section.value, section.key, readers, " in " + section.key, into);
}

// The value of `entry` as text; an absent value is refused.
std::string text_of(const Entry& entry) {
  if (entry.value.IsNull()) refuse(entry, entry.key + " has no value");
  if (!entry.value.IsScalar()) {
    refuse(entry, entry.key + " is " + kind_of(entry.value) + ", not a single value");
  }
  return entry.value.Scalar();
}

// The entries of a mapping, or none for an absent value ("key:" alone).
std::vector<Entry> mapping_or_absent(const Entry& entry, std::string_view what) {
  if (entry.value.IsNull()) return {};
  if (!entry.value.IsMap())
    refuse(entry, entry.key + " is " + kind_of(entry.value) + ", not a mapping");
  return entries_of(entry.value, what);
}

// Works on the scalar's text, not on yaml-cpp's conversion, so "yes", "on" and "1" are refused, as
// is an absent value (by text_of).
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
      // An empty item may be marked away from its place, as an absent value is, so the list's line
      // is given instead.
      refuse(item.IsNull() ? entry.value : item,
             "an item of " + entry.key + " is " + kind_of(item) + ", not a single value");
    }
    // The node goes along so that the caller can refuse an item at its own line in a long list.
    items.emplace_back(item.Scalar(), item);
  }
  return items;
}

// With the folder /etc/cp, "server.crt" becomes /etc/cp/server.crt, while "/srv/a.crt" stays as it
// is. Nothing here looks at whether the file exists.
std::filesystem::path path_of(const Entry& entry, const std::filesystem::path& folder) {
  const std::string text = text_of(entry);
  // A quoted empty string is a scalar and gets through text_of; joined to the folder it would name
  // the folder itself.
  if (text.empty()) refuse(entry, entry.key + " is empty");
  const std::filesystem::path path(text);
  return path.is_absolute() ? path : folder / path;
}

// Joins the names for a message: of three, the first gets nothing before it, the second ", " and
// the last " or ", giving "A, B or C". It takes any table whose rows have a `name`, here suites
// and curves.
template <typename Named>
std::string names_of(std::span<const Named> names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + std::string(names[i].name);
  }
  return text;
}

// The names a list gives (cipher_suites, curve_preferences), each once in the order first given;
// a name that `named` does not know is refused with the names `all` knows.
template <typename Named>
std::vector<const Named*> named_list_of(const Entry& entry, std::span<const Named> all,
                                        const Named* (*named)(std::string_view)) {
  std::vector<const Named*> list;
  for (const auto& [name, node] : list_of(entry)) {
    const Named* found = named(name);
    if (found == nullptr) {
      refuse(node,
             entry.key + ": " + curve_probe::quoted(name) + " is not one of " + names_of(all));
    }
    if (std::find(list.begin(), list.end(), found) == list.end()) list.push_back(found);
  }
  return list;
}

// Written out by hand, unlike the suite and curve lists that names_of builds: a name added to
// tls_version_named or client_auth_named has to be added here too.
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
  // Reached only with a value, since refuse does not return.
  return *version;
}

// GnuTLS allows key exchanges and ciphers apart, not suite by suite: a list that names a cipher
// with one key exchange but not with the other would allow more than it says.
void check_suites_allowable(const Entry& entry, const std::vector<const CipherSuiteName*>& suites) {
  // What GnuTLS would allow is every pairing of `exchanges` with `ciphers`; `listed` holds the
  // pairings the file really names. The views point into the suites' own names, so nothing is
  // copied.
  std::set<std::string_view> exchanges;
  std::set<std::pair<std::string_view, std::string_view>> ciphers;
  std::set<std::tuple<std::string_view, std::string_view, std::string_view>> listed;
  for (const CipherSuiteName* suite : suites) {
    // A TLS 1.3 suite has no key exchange to be paired with, so it can neither cause nor suffer an
    // unwanted pairing.
    if (suite->key_exchange.empty()) continue;
    exchanges.insert(suite->key_exchange);
    ciphers.emplace(suite->cipher, suite->mac);
    listed.emplace(suite->key_exchange, suite->cipher, suite->mac);
  }
  // Looks for a known suite that both sets allow but the file does not list. If the file names
  // ECDHE-RSA with AES-128-GCM and ECDHE-ECDSA with AES-256-GCM, a table row for ECDHE-RSA with
  // AES-256-GCM has its exchange and its cipher allowed yet is not in `listed`, so it is refused
  // by name. Adding that suite to the file, and any other reported after it, settles the fault.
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

// tls_server_config as it is read: the settings, and where the keys that the checks across keys
// name stand.
struct TlsBeingRead {
  const std::filesystem::path& folder;
  TlsServerConfig tls;
  std::optional<Entry> cert = std::nullopt;
  std::optional<Entry> key = std::nullopt;
  std::optional<Entry> ca = std::nullopt;
  std::optional<Entry> client_auth = std::nullopt;
  std::optional<Entry> suites = std::nullopt;
};

void refuse_inline(const Entry& entry, TlsBeingRead& /*into*/) {
  refuse(entry, "an inline " + entry.key + " is not supported: give " + entry.key +
                    "_file, the path of a PEM file");
}

const std::array<KeyReader<TlsBeingRead>, 13> TLS_KEYS{{
    {"cert_file",
     [](const Entry& entry, TlsBeingRead& into) {
       into.tls.cert_file = path_of(entry, into.folder);
       into.cert = entry;
     }},
    {"key_file",
     [](const Entry& entry, TlsBeingRead& into) {
       into.tls.key_file = path_of(entry, into.folder);
       into.key = entry;
     }},
    {"client_ca_file",
     [](const Entry& entry, TlsBeingRead& into) {
       into.tls.client_ca_file = path_of(entry, into.folder);
       into.ca = entry;
     }},
    {"client_auth_type",
     [](const Entry& entry, TlsBeingRead& into) {
       const std::string text = text_of(entry);
       const auto auth = client_auth_named(text);
       if (!auth) {
         refuse(entry, "client_auth_type is " + curve_probe::quoted(text) + ", not " +
                           std::string(CLIENT_AUTH_NAMES));
       }
       into.tls.client_auth = *auth;
       into.client_auth = entry;
     }},
    {"min_version",
     [](const Entry& entry, TlsBeingRead& into) { into.tls.min_version = version_of(entry); }},
    {"max_version",
     [](const Entry& entry, TlsBeingRead& into) { into.tls.max_version = version_of(entry); }},
    {"cipher_suites",
     [](const Entry& entry, TlsBeingRead& into) {
       into.tls.cipher_suites = named_list_of(entry, cipher_suite_names(), cipher_suite_named);
       into.suites = entry;
     }},
    {"prefer_server_cipher_suites",
     [](const Entry& entry, TlsBeingRead& into) {
       into.tls.prefer_server_cipher_suites = boolean_of(entry);
     }},
    {"curve_preferences",
     [](const Entry& entry, TlsBeingRead& into) {
       into.tls.curve_preferences = named_list_of(entry, curve_names(), curve_named);
     }},
    {"cert", refuse_inline},
    {"key", refuse_inline},
    {"client_ca", refuse_inline},
    {"client_allowed_sans",
     [](const Entry& entry, TlsBeingRead& /*into*/) {
       refuse(entry,
              "client_allowed_sans is not supported: give client_ca_file a CA that signs "
              "only the clients to let in");
     }},
}};

TlsServerConfig tls_config_of(const Entry& section, const std::filesystem::path& folder) {
  TlsBeingRead read{folder, {}};
  read_mapping(section, TLS_KEYS, read);
  TlsServerConfig& tls = read.tls;

  if (!read.cert && !read.key) {
    refuse(section.key_node, "tls_server_config needs cert_file and key_file");
  }
  if (!read.key) refuse(*read.cert, "cert_file is given without key_file");
  if (!read.cert) refuse(*read.key, "key_file is given without cert_file");
  if (tls.min_version > tls.max_version) {
    refuse(section.key_node, "min_version " + std::string(name_of(tls.min_version)) +
                                 " is above max_version " + std::string(name_of(tls.max_version)));
  }
  if (verifies_client(tls.client_auth) && !read.ca) {
    refuse(*read.client_auth, "client_auth_type " + std::string(name_of(tls.client_auth)) +
                                  " needs client_ca_file, the CA that signs the clients' "
                                  "certificates");
  }
  if (read.ca && tls.client_auth == ClientAuth::NoClientCert) {
    refuse(*read.ca,
           "client_ca_file is given but client_auth_type is NoClientCert: no client "
           "certificate would be asked for");
  }
  if (read.suites && !tls.cipher_suites.empty()) {
    check_suites_allowable(*read.suites, tls.cipher_suites);
    const bool any_below_13 =
        std::any_of(tls.cipher_suites.begin(), tls.cipher_suites.end(),
                    [](const CipherSuiteName* suite) { return !suite->key_exchange.empty(); });
    if (!any_below_13 && tls.min_version < TlsVersion::Tls13 &&
        tls.max_version < TlsVersion::Tls13) {
      refuse(*read.suites, "cipher_suites names only TLS 1.3 suites, but max_version is " +
                               std::string(name_of(tls.max_version)));
    }
  }
  return std::move(read.tls);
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

// The headers mapping's keys are header names in any case, not keys of the format: read here
// rather than through a table of keys.
std::vector<ResponseHeader> headers_of(const Entry& section) {
  std::vector<ResponseHeader> headers;
  std::set<std::string_view> seen;
  std::size_t bytes = 0;
  for (const Entry& entry : mapping_or_absent(section, "headers")) {
    const auto rule =
        std::find_if(HEADER_RULES.begin(), HEADER_RULES.end(),
                     [&](const HeaderRule& r) { return equal_ignoring_case(r.name, entry.key); });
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
          return !allowed.empty() && equal_ignoring_case(allowed, value);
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

const std::array<KeyReader<std::vector<ResponseHeader>>, 2> HTTP_KEYS{{
    {"headers",
     [](const Entry& entry, std::vector<ResponseHeader>& into) { into = headers_of(entry); }},
    {"http2",
     [](const Entry& entry, std::vector<ResponseHeader>& /*into*/) {
       (void)boolean_of(entry);  // HTTP/1.1 is served either way
     }},
}};

// The basic_auth_users mapping's keys are user names, not keys of the format.
std::vector<BasicAuthUser> users_of(const Entry& section) {
  std::vector<BasicAuthUser> users;
  for (const Entry& entry : mapping_or_absent(section, section.key)) {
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

// The file's top mapping as it is read, with the folder its relative paths are taken from.
struct ConfigBeingRead {
  const std::filesystem::path& folder;
  WebConfig config;
};

const std::array<KeyReader<ConfigBeingRead>, 4> FILE_KEYS{{
    {"tls_server_config",
     [](const Entry& entry, ConfigBeingRead& into) {
       into.config.tls = tls_config_of(entry, into.folder);
     }},
    {"http_server_config",
     [](const Entry& entry, ConfigBeingRead& into) {
       read_mapping(entry, HTTP_KEYS, into.config.headers);
     }},
    {"basic_auth_users",
     [](const Entry& entry, ConfigBeingRead& into) { into.config.users = users_of(entry); }},
    {"rate_limit",
     [](const Entry& entry, ConfigBeingRead& /*into*/) {
       refuse(entry.key_node,
              "rate_limit is not supported: --max-probes bounds the probes at once");
     }},
}};

WebConfig config_of(const YAML::Node& root, const std::filesystem::path& folder) {
  ConfigBeingRead read{folder, {}};
  if (root.IsNull()) return std::move(read.config);
  if (!root.IsMap()) refuse(root, "the file is " + kind_of(root) + ", not a mapping of settings");
  read_mapping(root, "the file", FILE_KEYS, "", read);
  return std::move(read.config);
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
  // The body is empty because the counting happens in OnDocumentStart, called from within
  // HandleNextDocument. Text that is not YAML throws from here, and parse_web_config catches it.
  while (counter.count < 2 && parser.HandleNextDocument(counter)) {
  }
  if (counter.count < 2) return std::nullopt;
  return counter.second_start;
}

}  // namespace

std::string WebConfigError::text() const {
  return file_name + ":" + (line == 0 ? "" : std::to_string(line) + ":") + " " + message;
}

std::optional<int> bcrypt_cost(std::string_view hash) {
  // libcrypt judges the method: one it knows, enabled and not a legacy one ($2x$, whose flaw
  // $2y$ mends). Its check reads the prefix alone, so the form of a bcrypt hash (which crypt_r
  // finds out only by hashing at the hash's cost) is checked here.
  constexpr std::size_t LENGTH = 60;
  constexpr std::string_view LETTERS =
      "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  if (hash.size() != LENGTH || !hash.starts_with("$2") || hash[3] != '$' || hash[6] != '$') {
    return std::nullopt;
  }
  const std::string setting(hash);
  if (crypt_checksalt(setting.c_str()) != CRYPT_SALT_OK) return std::nullopt;
  const char tens = hash[4];
  const char ones = hash[5];
  if (tens < '0' || tens > '3' || ones < '0' || ones > '9') return std::nullopt;
  const int cost = (tens - '0') * 10 + (ones - '0');
  if (cost < 4 || cost > 31) return std::nullopt;
  if (hash.find_first_not_of(LETTERS, 7) != std::string_view::npos) return std::nullopt;
  return cost;
}

bool is_bcrypt_hash(std::string_view hash) { return bcrypt_cost(hash).has_value(); }

// Turns each fault of the walk, and each yaml-cpp exception, into an error value carrying the
// file's name, so callers need not catch either.
Result<WebConfig, WebConfigError> parse_web_config(std::string_view file_name,
                                                   std::string_view text,
                                                   const std::filesystem::path& folder) {
  const auto error = [&](std::size_t line, std::string message) {
    return Err{WebConfigError{std::string(file_name), line, std::move(message)}};
  };
  // Comes before any parsing, so the work is bounded. load_web_config stops reading just past this
  // limit and leaves the refusal to this check. The message gives 2^20 >> 10 = 1024 KiB.
  if (text.size() > MAX_WEB_CONFIG_BYTES) {
    return error(0,
                 "the file is larger than " + std::to_string(MAX_WEB_CONFIG_BYTES >> 10U) + " KiB");
  }
  try {
    const std::string document(text);
    // YAML::Load returns the first document only, so without this check settings after a second
    // "---" would be dropped without a word.
    if (const auto second = second_document(document)) {
      return error(second->line < 0 ? 0 : static_cast<std::size_t>(second->line) + 1,
                   "the file holds more than one YAML document");
    }
    return config_of(YAML::Load(document), folder);
  } catch (const Refused& refused) {
    return error(refused.line, refused.message);
  } catch (const YAML::Exception& yaml) {
    const int line = yaml.mark.line;
    // Uses msg rather than what(), which has yaml-cpp's own line and column worked into it and
    // would give the place twice.
    return error(line < 0 ? 0 : static_cast<std::size_t>(line) + 1, "not YAML: " + yaml.msg);
  }
}

}  // namespace curve_probe::exporter
