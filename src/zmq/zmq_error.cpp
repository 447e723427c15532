// Mapping libzmq error numbers to kinds and texts.
#include "zmq/zmq_error.hpp"

#include <zmq.h>

#include <cerrno>
#include <iterator>
#include <string_view>

#include "errors/quoted.hpp"
#include "errors/utf8.hpp"

namespace curve_probe {
namespace {

// Turns the numbers libzmq leaves behind into kinds, and kinds back into numbers and texts.
// from_number searches the platform's table first and libzmq's substitute numbers second, so two
// numbers can lead to one kind. The way back indexes the first table alone, so a substitute
// returns as the platform's number: ZMQ_HAUSNUMERO + 5 becomes Eaddrinuse, whose number() is
// EADDRINUSE. That indexing rests on the order of the rows, which is checked at compile time.
struct KindNumber {
  ZmqErrorKind kind;
  int number;
};

// In the order of ZmqErrorKind, so that a kind's number is found by its index.
constexpr KindNumber KIND_NUMBERS[] = {
    {ZmqErrorKind::Eacces, EACCES},
    {ZmqErrorKind::Eaddrinuse, EADDRINUSE},
    {ZmqErrorKind::Eagain, EAGAIN},
    {ZmqErrorKind::Ebusy, EBUSY},
    {ZmqErrorKind::Econnrefused, ECONNREFUSED},
    {ZmqErrorKind::Efault, EFAULT},
    {ZmqErrorKind::Eintr, EINTR},
    {ZmqErrorKind::Ehostunreach, EHOSTUNREACH},
    {ZmqErrorKind::Einprogress, EINPROGRESS},
    {ZmqErrorKind::Einval, EINVAL},
    {ZmqErrorKind::Emfile, EMFILE},
    {ZmqErrorKind::Emsgsize, EMSGSIZE},
    {ZmqErrorKind::Enametoolong, ENAMETOOLONG},
    {ZmqErrorKind::Enodev, ENODEV},
    {ZmqErrorKind::Enoent, ENOENT},
    {ZmqErrorKind::Enomem, ENOMEM},
    {ZmqErrorKind::Enotconn, ENOTCONN},
    {ZmqErrorKind::Enotsock, ENOTSOCK},
    {ZmqErrorKind::Eproto, EPROTO},
    {ZmqErrorKind::Eprotonosupport, EPROTONOSUPPORT},
    {ZmqErrorKind::Enotsup, ENOTSUP},
    {ZmqErrorKind::Enobufs, ENOBUFS},
    {ZmqErrorKind::Enetdown, ENETDOWN},
    {ZmqErrorKind::Eaddrnotavail, EADDRNOTAVAIL},
    {ZmqErrorKind::Efsm, EFSM},
    {ZmqErrorKind::Enocompatproto, ENOCOMPATPROTO},
    {ZmqErrorKind::Eterm, ETERM},
    {ZmqErrorKind::Emthread, EMTHREAD},
};
static_assert(std::size(KIND_NUMBERS) == 28);

// The count alone would not notice two swapped rows, which would make number() answer with another
// kind's value.
constexpr bool table_in_kind_order() {
  for (std::size_t i = 0; i < std::size(KIND_NUMBERS); ++i) {
    if (static_cast<std::size_t>(KIND_NUMBERS[i].kind) != i) return false;
  }
  return true;
}
static_assert(table_in_kind_order());

// The numbers libzmq gives these names on platforms that lack them; a libzmq built on such a
// platform may still hand them back.
constexpr KindNumber LIBZMQ_ALIASES[] = {
    {ZmqErrorKind::Enotsup, ZMQ_HAUSNUMERO + 1},
    {ZmqErrorKind::Eprotonosupport, ZMQ_HAUSNUMERO + 2},
    {ZmqErrorKind::Enobufs, ZMQ_HAUSNUMERO + 3},
    {ZmqErrorKind::Enetdown, ZMQ_HAUSNUMERO + 4},
    {ZmqErrorKind::Eaddrinuse, ZMQ_HAUSNUMERO + 5},
    {ZmqErrorKind::Eaddrnotavail, ZMQ_HAUSNUMERO + 6},
    {ZmqErrorKind::Econnrefused, ZMQ_HAUSNUMERO + 7},
    {ZmqErrorKind::Einprogress, ZMQ_HAUSNUMERO + 8},
    {ZmqErrorKind::Enotsock, ZMQ_HAUSNUMERO + 9},
    {ZmqErrorKind::Emsgsize, ZMQ_HAUSNUMERO + 10},
};
// The alias rows are offsets from this base, so a zmq.h with other values fails to build instead
// of mapping numbers wrongly.
static_assert(ZMQ_HAUSNUMERO == 156384712);
static_assert(EFSM == ZMQ_HAUSNUMERO + 51 && ENOCOMPATPROTO == ZMQ_HAUSNUMERO + 52 &&
              ETERM == ZMQ_HAUSNUMERO + 53 && EMTHREAD == ZMQ_HAUSNUMERO + 54);

}  // namespace

ZmqError ZmqError::from_number(int number) {
  for (const KindNumber& entry : KIND_NUMBERS) {
    if (entry.number == number) return ZmqError(entry.kind);
  }
  for (const KindNumber& entry : LIBZMQ_ALIASES) {
    if (entry.number == number) return ZmqError(entry.kind);
  }
  return ZmqError(ZmqErrorKind::Unknown, number);
}

// zmq_errno reads the calling thread's errno, so a call made between the failure and this one may
// overwrite it.
ZmqError ZmqError::last() { return from_number(zmq_errno()); }

int ZmqError::number() const noexcept {
  if (kind_ == ZmqErrorKind::Unknown) return number_;
  return KIND_NUMBERS[static_cast<std::size_t>(kind_)].number;
}

std::string ZmqError::text() const {
  std::string text = zmq_strerror(number());
  if (!is_valid_utf8(text)) text = quoted(text);
  if (kind_ == ZmqErrorKind::Unknown)
    return "unknown error [" + std::to_string(number_) + "]: " + text;
  return text;
}

}  // namespace curve_probe
