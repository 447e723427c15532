// A request target's query as parameters: split at '&' and '=', each part percent-decoded and
// '+' read as a space, as HTML forms and Prometheus write them.
#pragma once

#include <string_view>
#include <vector>

#include "exporter/probe_query.hpp"

namespace curve_probe::exporter {

// The parameters of `query` (the part of a target after '?') in their order, empty parts left
// out; a parameter without '=' has an empty value. A '%' not followed by two hex digits stays as
// it is.
std::vector<QueryParam> decode_query(std::string_view query);

}  // namespace curve_probe::exporter
