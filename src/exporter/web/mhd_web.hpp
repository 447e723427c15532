// The web configuration on a libmicrohttpd daemon: the flag and options that serve TLS through
// the installed ServerTls (so that a SIGHUP's new certificate serves the next handshake), the
// check of each request, and the headers every answer carries.
#pragma once

#include <microhttpd.h>

#include <vector>

#include "exporter/web/web_access.hpp"

namespace curve_probe::exporter {

// MHD_USE_TLS when `access` serves TLS, 0 otherwise: to be or-ed into the daemon's flags.
unsigned int web_daemon_flags(const WebAccess& access);

// The daemon's TLS options (the priority string, the certificate callback) ended by
// MHD_OPTION_END, for MHD_OPTION_ARRAY; only the end without TLS. They point into `access`,
// which must outlive the daemon.
std::vector<MHD_OptionItem> web_daemon_options(const WebAccess& access);

// Whether a request for `url` may be answered. When not, a 401 with WWW-Authenticate has been
// queued on `connection` and `*queued` is what MHD_queue_response gave, for the access handler
// to return.
bool admit_request(const WebAccess& access, MHD_Connection* connection, const char* url,
                   MHD_Result* queued);

// Adds the configuration's headers to `response`.
void add_web_headers(const WebAccess& access, MHD_Response* response);

}  // namespace curve_probe::exporter
