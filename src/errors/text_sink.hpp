// Where error texts are written: a sink that can refuse a write, so that printing code can stop at
// the first failure and say so.
#pragma once

#include <string>
#include <string_view>

namespace curve_probe {

class TextSink {
 public:
  virtual ~TextSink() = default;
  // Appends `text`; false when the write failed (what was written before stays written).
  [[nodiscard]] virtual bool write(std::string_view text) = 0;
};

// Collects everything in memory; never refuses.
class StringSink final : public TextSink {
 public:
  [[nodiscard]] bool write(std::string_view text) override {
    text_.append(text);
    return true;
  }
  const std::string& text() const noexcept { return text_; }

 private:
  std::string text_;
};

}  // namespace curve_probe
