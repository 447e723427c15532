// The exporter's one order of stopping, on every path out of serving (a signal, an engine's fatal
// stop, an exception unwinding): no new connection taken, the access checks and the engines
// ended (every probe under way answered), any request still waiting answered 503 and resumed,
// and only then the server's daemon stopped. The server's routes answer through the engines, so
// the engines must end while the server can still take their answers.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "exporter/engine_runner.hpp"
#include "exporter/http_server.hpp"

namespace curve_probe::exporter {

class ShutdownOrder {
 public:
  // Declared after `server` and `runner`, so that it is undone before either. `end_checks`, when
  // given, answers the access checks waiting or under way.
  ShutdownOrder(HttpServer& server, EngineRunner& runner, std::function<void()> end_checks = {})
      : server_(server), runner_(runner), end_checks_(std::move(end_checks)) {}
  ~ShutdownOrder() { (void)stop("the exporter stopped"); }
  ShutdownOrder(const ShutdownOrder&) = delete;
  ShutdownOrder& operator=(const ShutdownOrder&) = delete;

  // Stops in the order above, the probes cut short told `why`; once (later calls do nothing
  // and say true). Whether the server sent every answer under way before it stopped.
  bool stop(std::string_view why);

 private:
  HttpServer& server_;
  EngineRunner& runner_;
  std::function<void()> end_checks_;
  bool stopped_ = false;
};

}  // namespace curve_probe::exporter
