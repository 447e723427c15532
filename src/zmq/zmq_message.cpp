// The message owner over zmq_msg_*.
#include "zmq/zmq_message.hpp"

#include "errors/fatal_stop.hpp"

namespace curve_probe {

// zmq_msg_init always returns zero (zmq_msg_init(3)).
ZmqMessage::ZmqMessage() { zmq_msg_init(&message_); }

Result<ZmqMessage, ZmqError> ZmqMessage::holding(std::string_view bytes) {
  ZmqMessage message;
  zmq_msg_t sized;
  if (zmq_msg_init_size(&sized, bytes.size()) != 0) return Err{ZmqError::last()};
  if (!bytes.empty()) {
    std::char_traits<char>::copy(static_cast<char*>(zmq_msg_data(&sized)), bytes.data(),
                                 bytes.size());
  }
  // Neither call can fail on initialised messages; `sized` is left empty.
  zmq_msg_move(&message.message_, &sized);
  zmq_msg_close(&sized);
  return message;
}

ZmqMessage::ZmqMessage(ZmqMessage&& other) noexcept {
  // Neither call can fail on initialised messages; an empty message is what a move leaves.
  zmq_msg_init(&message_);
  zmq_msg_move(&message_, &other.message_);
}

ZmqMessage& ZmqMessage::operator=(ZmqMessage&& other) noexcept {
  if (this != &other) zmq_msg_move(&message_, &other.message_);  // releases the old content
  return *this;
}

ZmqMessage::~ZmqMessage() {
  // zmq_msg_close fails only on a message that is not initialised (EFAULT, zmq_msg_close(3)); every
  // constructor initialises this one, and a move leaves it empty but initialised.
  if (zmq_msg_close(&message_) != 0) {
    broken_invariant("zmq_msg_close refused a message it initialised (" + ZmqError::last().text() +
                     ")");
  }
}

std::size_t ZmqMessage::size() const noexcept { return zmq_msg_size(mutable_get()); }

const std::uint8_t* ZmqMessage::data() const noexcept {
  return static_cast<const std::uint8_t*>(zmq_msg_data(mutable_get()));
}

bool ZmqMessage::more() const noexcept { return zmq_msg_more(mutable_get()) == 1; }

}  // namespace curve_probe
