// What libmicrohttpd tells of a connection and the request under way on it, and the few things
// done to a connection: its time-out, suspending and resuming it.
#pragma once

#include <microhttpd.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

namespace curve_probe::mhd {

// The connection's socket, or -1 where libmicrohttpd does not say.
int socket_of(MHD_Connection* connection);

// The pointer the connection-notify callback stored for the connection, or nullptr.
void* socket_context_of(MHD_Connection* connection);

// The connection's GnuTLS session (a gnutls_session_t); null without TLS.
void* tls_session_of(MHD_Connection* connection);

// The size of the request's head, request line and blank line included, as received.
std::optional<std::size_t> head_size_of(MHD_Connection* connection);

// Calls `visit` with each value of `kind` (MHD_HEADER_KIND, MHD_GET_ARGUMENT_KIND, ...) of the
// request under way, in the order they came; values may hold any byte.
void for_each_value(MHD_Connection* connection, MHD_ValueKind kind,
                    const std::function<void(std::string_view, std::string_view)>& visit);

// The first header `name` (compared without case) of the request under way.
std::optional<std::string_view> header_of(MHD_Connection* connection, const char* name);

// The connection is closed after `timeout` without traffic (whole seconds, at least one).
void set_timeout(MHD_Connection* connection, std::chrono::seconds timeout);

// Only from the access handler: the connection is left alone until resume().
void suspend(MHD_Connection* connection);
// From any thread, once for each suspend().
void resume(MHD_Connection* connection);

}  // namespace curve_probe::mhd
