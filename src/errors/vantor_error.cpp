// Building and printing VantorError chains.
#include "errors/vantor_error.hpp"

#include <atomic>
#include <cstddef>

namespace curve_probe {

struct VantorError::KindNode {
  KindNode(VantorErrorKind kind, ErrorTail tail) : context(kind, std::move(tail)) {}

  mutable std::atomic<std::size_t> handles{1};
  const ErrorContext<VantorErrorKind> context;
};

namespace {

// A VantorError as one link of another error's chain: its display is its whole listing, its
// debug its whole debug form.
class NestedVantorError final : public ChainedError {
 public:
  explicit NestedVantorError(VantorError error) noexcept : error_(std::move(error)) {}

  [[nodiscard]] bool display(TextSink& sink) const override { return error_.display(sink); }
  [[nodiscard]] bool debug(TextSink& sink) const override { return error_.debug(sink); }
  const ChainedError* cause() const noexcept override { return error_.cause(); }
  const CallStack* call_stack() const noexcept override { return error_.call_stack(); }

 private:
  VantorError error_;
};

}  // namespace

VantorError VantorError::with_message(VantorErrorKind kind, std::string message) {
  auto message_node = std::make_unique<const ErrorContext<std::string>>(
      std::move(message), ErrorTail(capture_error_stack(__builtin_return_address(0))));
  // The message node reports its call stack, so the wrapping captures nothing.
  return VantorError(new KindNode(
      kind, ErrorTail(std::in_place_type<WrappedError>, std::move(message_node), CallStack{})));
}

VantorError VantorError::wrap(VantorError source, VantorErrorKind kind, std::string message) {
  return from_link(std::make_unique<const NestedVantorError>(std::move(source)),
                   __builtin_return_address(0), kind, std::move(message));
}

VantorError VantorError::from_link(std::unique_ptr<const ChainedError> link,
                                   const void* return_address, VantorErrorKind kind,
                                   std::string message) {
  CallStack stack =
      link->call_stack() == nullptr ? capture_error_stack(return_address) : CallStack{};
  auto message_node = std::make_unique<const ErrorContext<std::string>>(
      std::move(message),
      ErrorTail(std::in_place_type<WrappedError>, std::move(link), std::move(stack)));
  return VantorError(new KindNode(
      kind, ErrorTail(std::in_place_type<WrappedError>, std::move(message_node), CallStack{})));
}

VantorError::VantorError(const VantorError& other) noexcept : inner_(other.inner_) {
  // Relaxed: a new handle is made from an existing one, which keeps the node alive meanwhile.
  if (inner_ != nullptr) inner_->handles.fetch_add(1, std::memory_order_relaxed);
}

VantorError::~VantorError() {
  // The last release must see every write made through the other handles before deleting.
  if (inner_ != nullptr && inner_->handles.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    delete inner_;
  }
}

const ChainedError& VantorError::kind_node() const noexcept { return inner_->context; }

bool VantorError::display(TextSink& sink) const {
  const ChainedError* error = &kind_node();
  const char* lead = "Error: ";
  while (error != nullptr) {
    if (!sink.write(lead) || !error->display(sink) || !sink.write("\n")) return false;
    lead = "  Caused by: ";
    error = error->cause();
  }
  return true;
}

bool VantorError::debug(TextSink& sink) const {
  return sink.write("VantorError { inner: ") && kind_node().debug(sink) && sink.write(" }");
}

std::string VantorError::display_string() const {
  StringSink sink;
  (void)display(sink);  // a StringSink never refuses
  return sink.text();
}

std::string VantorError::debug_string() const {
  StringSink sink;
  (void)debug(sink);  // a StringSink never refuses
  return sink.text();
}

const ChainedError* VantorError::cause() const noexcept { return kind_node().cause(); }

const CallStack* VantorError::call_stack() const noexcept { return kind_node().call_stack(); }

void fatal_stop_on(const VantorError& error, SourcePlace where) {
  // Key handling is where VantorError comes from: a stop on one means the key cannot be used.
  detail::fatal_stop_from(
      "an operation expected to succeed returned an error: " + error.debug_string(), where,
      __builtin_return_address(0), StopKind::InvalidKey);
}

}  // namespace curve_probe
