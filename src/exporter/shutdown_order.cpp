// The order itself.
#include "exporter/shutdown_order.hpp"

namespace curve_probe::exporter {

bool ShutdownOrder::stop(std::string_view why) {
  if (stopped_) return true;
  stopped_ = true;
  // Answers from here on close their connections, those of the probes cut short included.
  server_.quiesce();
  if (end_checks_) end_checks_();
  runner_.shutdown(why);
  return server_.stop();
}

}  // namespace curve_probe::exporter
