// Connection values and controls through MHD_get_connection_info and its kin.
#include "mhd/mhd_connection.hpp"

#include <algorithm>

namespace curve_probe::mhd {
namespace {

// Wraps libmicrohttpd's calls on one connection, turning a missing answer into -1, nullptr or an
// empty optional. The info getters share one lookup that returns a union, so each must read the
// member belonging to the type it asked for. Header and argument text is handed out as views into
// the library's memory, to be copied if it must outlast the request.
const MHD_ConnectionInfo* info_of(MHD_Connection* connection, MHD_ConnectionInfoType type) {
  return MHD_get_connection_info(connection, type);
}

}  // namespace

int socket_of(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = info_of(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  return info != nullptr ? info->connect_fd : -1;
}

void* socket_context_of(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = info_of(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info != nullptr ? info->socket_context : nullptr;
}

void* tls_session_of(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = info_of(connection, MHD_CONNECTION_INFO_GNUTLS_SESSION);
  return info != nullptr ? info->tls_session : nullptr;
}

std::optional<std::size_t> head_size_of(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = info_of(connection, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
  // Keeps "not known" apart from a size of 0.
  if (info == nullptr) return std::nullopt;
  return info->header_size;
}

void for_each_value(MHD_Connection* connection, MHD_ValueKind kind,
                    const std::function<void(std::string_view, std::string_view)>& visit) {
  // Captures nothing, so that it converts to the C callback pointer; the visitor travels through
  // `cls` instead.
  const auto each = [](void* cls, MHD_ValueKind /*kind*/, const char* key, std::size_t key_size,
                       const char* value, std::size_t value_size) {
    const auto& to =
        *static_cast<const std::function<void(std::string_view, std::string_view)>*>(cls);
    // An argument without "=" has a null value: "?a" reaches the visitor as "a" with empty text.
    to(std::string_view(key, key_size),
       value != nullptr ? std::string_view(value, value_size) : std::string_view());
    // MHD_NO would end the iteration early.
    return MHD_YES;
  };
  // The iterator only reads through the closure.
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast)
  void* cls = const_cast<std::function<void(std::string_view, std::string_view)>*>(&visit);
  (void)MHD_get_connection_values_n(connection, kind, each, cls);
}

std::optional<std::string_view> header_of(MHD_Connection* connection, const char* name) {
  const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
  if (value == nullptr) return std::nullopt;
  // Measured up to the first zero byte, unlike the sized values above.
  return std::string_view(value);
}

void set_timeout(MHD_Connection* connection, std::chrono::seconds timeout) {
  // libmicrohttpd takes 0 as no time-out at all, so 0 becomes 1. Clamping before the cast also
  // keeps -5 from wrapping to a huge unsigned number.
  const auto seconds = static_cast<unsigned int>(std::max<long long>(timeout.count(), 1));
  (void)MHD_set_connection_option(connection, MHD_CONNECTION_OPTION_TIMEOUT, seconds);
}

void suspend(MHD_Connection* connection) { MHD_suspend_connection(connection); }

void resume(MHD_Connection* connection) { MHD_resume_connection(connection); }

}  // namespace curve_probe::mhd
