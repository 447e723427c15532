// An answer as the exporter's endpoints give it, apart from HTTP's mechanics.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace curve_probe::exporter {

struct HttpReply {
  int status = 200;
  std::string content_type;
  std::string body;
  // Further headers of the answer (name, value), in their order.
  std::vector<std::pair<std::string, std::string>> headers = {};
  // When set, the body in place of `body`: a large answer made once and sent without a copy.
  std::shared_ptr<const std::string> shared_body = nullptr;

  std::string_view text() const { return shared_body ? std::string_view(*shared_body) : body; }
};

inline constexpr std::string_view PLAIN_TEXT_TYPE = "text/plain; charset=utf-8";
inline constexpr std::string_view HTML_TYPE = "text/html; charset=utf-8";

}  // namespace curve_probe::exporter
