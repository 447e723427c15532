// The error of a failed libzmq call: one of the error numbers libzmq can report, by name.
#pragma once

#include <string>

namespace curve_probe {

// The 28 error numbers a libzmq call can leave behind. The first 24 are the platform's own, the
// last four libzmq's.
enum class ZmqErrorKind {
  Eacces,
  Eaddrinuse,
  Eagain,
  Ebusy,
  Econnrefused,
  Efault,
  Eintr,
  Ehostunreach,
  Einprogress,
  Einval,
  Emfile,
  Emsgsize,
  Enametoolong,
  Enodev,
  Enoent,
  Enomem,
  Enotconn,
  Enotsock,
  Eproto,
  Eprotonosupport,
  Enotsup,
  Enobufs,
  Enetdown,
  Eaddrnotavail,
  Efsm,
  Enocompatproto,
  Eterm,
  Emthread,
  // A number none of the above names: kept as it came (ZmqError::number).
  Unknown,
};

class ZmqError {
 public:
  explicit constexpr ZmqError(ZmqErrorKind kind) noexcept : kind_(kind) {}

  // The kind of error number `number`. The platform's value of each name is accepted, and for
  // the ten names libzmq defines where a platform lacks them, libzmq's own value too. Any other
  // number is of kind Unknown, and keeps the number.
  static ZmqError from_number(int number);

  // The error that the libzmq call just made left behind (zmq_errno, read at once).
  static ZmqError last();

  constexpr ZmqErrorKind kind() const noexcept { return kind_; }

  // The error number that stands for the kind: the platform's value, or libzmq's for its four;
  // for Unknown, the number as it came.
  int number() const noexcept;

  // zmq_strerror's text for number(); for Unknown, "unknown error [" number "]: " before it. A
  // text that is not valid UTF-8 comes in its quoted form.
  std::string text() const;

  friend constexpr bool operator==(ZmqError, ZmqError) noexcept = default;

 private:
  constexpr ZmqError(ZmqErrorKind kind, int number) noexcept : kind_(kind), number_(number) {}

  ZmqErrorKind kind_;
  int number_ = 0;  // for Unknown
};

}  // namespace curve_probe
