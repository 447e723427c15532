// Error numbers to kinds and texts, libzmq's own numbers included; unknown numbers stop the run.
#include "zmq/zmq_error.hpp"

#include <gtest/gtest.h>
#include <zmq.h>

#include <cerrno>
#include <string>

#include "errors/fatal_stop.hpp"

namespace curve_probe {
namespace {

// Each row gives a number to from_number and checks the kind, the number kept and the text. Most
// rows keep their own number; the H + 1 to H + 10 rows must come back as the platform's number, so
// two inputs can lead to one error. A new kind needs a row here, and a second one if libzmq has a
// substitute number for it.
TEST(ZmqError, EveryKnownNumberHasItsKindAndText) {
  struct Case {
    int number;
    ZmqErrorKind kind;
    int canonical;  // the number whose text the kind shows
    // The wording is that of glibc, except where libzmq words the error itself, so these strings
    // depend on the C library the tests run with.
    const char* text;
  };
  // The base libzmq adds to its own error numbers, which keeps them clear of the system's. It is
  // 156384712, so H + 5 is 156384717, and that row expects EADDRINUSE back from number().
  constexpr int H = ZMQ_HAUSNUMERO;
  const Case cases[] = {
      {EACCES, ZmqErrorKind::Eacces, EACCES, "Permission denied"},
      {EADDRINUSE, ZmqErrorKind::Eaddrinuse, EADDRINUSE, "Address already in use"},
      {EAGAIN, ZmqErrorKind::Eagain, EAGAIN, "Resource temporarily unavailable"},
      {EBUSY, ZmqErrorKind::Ebusy, EBUSY, "Device or resource busy"},
      {ECONNREFUSED, ZmqErrorKind::Econnrefused, ECONNREFUSED, "Connection refused"},
      {EFAULT, ZmqErrorKind::Efault, EFAULT, "Bad address"},
      {EINTR, ZmqErrorKind::Eintr, EINTR, "Interrupted system call"},
      {EHOSTUNREACH, ZmqErrorKind::Ehostunreach, EHOSTUNREACH, "Host unreachable"},  // libzmq's own
      {EINPROGRESS, ZmqErrorKind::Einprogress, EINPROGRESS, "Operation now in progress"},
      {EINVAL, ZmqErrorKind::Einval, EINVAL, "Invalid argument"},
      {EMFILE, ZmqErrorKind::Emfile, EMFILE, "Too many open files"},
      {EMSGSIZE, ZmqErrorKind::Emsgsize, EMSGSIZE, "Message too long"},
      {ENAMETOOLONG, ZmqErrorKind::Enametoolong, ENAMETOOLONG, "File name too long"},
      {ENODEV, ZmqErrorKind::Enodev, ENODEV, "No such device"},
      {ENOENT, ZmqErrorKind::Enoent, ENOENT, "No such file or directory"},
      {ENOMEM, ZmqErrorKind::Enomem, ENOMEM, "Cannot allocate memory"},
      {ENOTCONN, ZmqErrorKind::Enotconn, ENOTCONN, "Transport endpoint is not connected"},
      {ENOTSOCK, ZmqErrorKind::Enotsock, ENOTSOCK, "Socket operation on non-socket"},
      {EPROTO, ZmqErrorKind::Eproto, EPROTO, "Protocol error"},
      {EPROTONOSUPPORT, ZmqErrorKind::Eprotonosupport, EPROTONOSUPPORT, "Protocol not supported"},
      {ENOTSUP, ZmqErrorKind::Enotsup, ENOTSUP, "Operation not supported"},
      {ENOBUFS, ZmqErrorKind::Enobufs, ENOBUFS, "No buffer space available"},
      {ENETDOWN, ZmqErrorKind::Enetdown, ENETDOWN, "Network is down"},
      {EADDRNOTAVAIL, ZmqErrorKind::Eaddrnotavail, EADDRNOTAVAIL,
       "Cannot assign requested address"},
      {H + 51, ZmqErrorKind::Efsm, H + 51, "Operation cannot be accomplished in current state"},
      {H + 52, ZmqErrorKind::Enocompatproto, H + 52,
       "The protocol is not compatible with the socket type"},
      {H + 53, ZmqErrorKind::Eterm, H + 53, "Context was terminated"},
      {H + 54, ZmqErrorKind::Emthread, H + 54, "No thread available"},
      // libzmq's numbers for names a platform may lack show the platform's text for the name.
      {H + 1, ZmqErrorKind::Enotsup, ENOTSUP, "Operation not supported"},
      {H + 2, ZmqErrorKind::Eprotonosupport, EPROTONOSUPPORT, "Protocol not supported"},
      {H + 3, ZmqErrorKind::Enobufs, ENOBUFS, "No buffer space available"},
      {H + 4, ZmqErrorKind::Enetdown, ENETDOWN, "Network is down"},
      {H + 5, ZmqErrorKind::Eaddrinuse, EADDRINUSE, "Address already in use"},
      {H + 6, ZmqErrorKind::Eaddrnotavail, EADDRNOTAVAIL, "Cannot assign requested address"},
      {H + 7, ZmqErrorKind::Econnrefused, ECONNREFUSED, "Connection refused"},
      {H + 8, ZmqErrorKind::Einprogress, EINPROGRESS, "Operation now in progress"},
      {H + 9, ZmqErrorKind::Enotsock, ENOTSOCK, "Socket operation on non-socket"},
      {H + 10, ZmqErrorKind::Emsgsize, EMSGSIZE, "Message too long"},
  };
  for (const Case& c : cases) {
    // The rows share the same checks, so the trace is what tells which number failed. The checks
    // are EXPECT, not ASSERT, so one bad row does not hide the ones after it.
    SCOPED_TRACE(c.number);
    const ZmqError error = ZmqError::from_number(c.number);
    EXPECT_EQ(error.kind(), c.kind);
    EXPECT_EQ(error.number(), c.canonical);
    EXPECT_EQ(error.text(), c.text);
  }
}

// A number without a kind must not lose its value: number() returns it unchanged, and the text
// puts it in brackets before the system's description, as in "unknown error [1]: Operation not
// permitted" for EPERM.
TEST(ZmqError, AnUnknownNumberIsKeptAndItsTextNamesNumberAndText) {
  struct Case {
    int number;
    const char* text;
  };
  // Zero and a negative number are included because neither is a valid error. The last three rows
  // sit at the edges of libzmq's ranges in the test above: the base itself, just before H + 1; H +
  // 11, just after H + 10; and H + 55, just after H + 54.
  const Case cases[] = {
      {0, "unknown error [0]: Success"},
      {EPERM, "unknown error [1]: Operation not permitted"},
      {-1, "unknown error [-1]: Unknown error -1"},
      {ZMQ_HAUSNUMERO, "unknown error [156384712]: Unknown error 156384712"},
      {ZMQ_HAUSNUMERO + 11, "unknown error [156384723]: Unknown error 156384723"},
      {ZMQ_HAUSNUMERO + 55, "unknown error [156384767]: Unknown error 156384767"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    const ZmqError error = ZmqError::from_number(c.number);
    EXPECT_EQ(error.kind(), ZmqErrorKind::Unknown);
    EXPECT_EQ(error.number(), c.number);
    EXPECT_EQ(error.text(), c.text);
    // Equality has to look at the number as well as the kind. Unknown covers many numbers, so
    // comparing kinds alone would make 0 and 1000 equal.
    EXPECT_EQ(error, ZmqError::from_number(c.number));
    EXPECT_FALSE(error == ZmqError::from_number(c.number + 1000));
  }
}

TEST(ZmqError, LastReadsTheNumberTheFailedCallLeft) {
  // A null socket makes the call fail at once with ENOTSOCK, without a context or a peer. The
  // assertion stops the test if the call does not fail, since last() would then read a number left
  // by something else.
  ASSERT_EQ(zmq_connect(nullptr, "inproc://nowhere"), -1);
  // The expected value is built from the kind alone, so this also checks that such an error equals
  // the one made from the number.
  EXPECT_EQ(ZmqError::last(), ZmqError(ZmqErrorKind::Enotsock));
}

}  // namespace
}  // namespace curve_probe
