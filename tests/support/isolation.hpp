// Cutting a test process off from the network, for the checks of errors that no peer on
// 127.0.0.1 can cause: a network namespace of its own (no route anywhere, no name server), a
// mount namespace with a resolv.conf of the test's, and a rule of the process's own that refuses
// every TCP connect (Landlock).
#pragma once

#include <optional>
#include <string>

namespace curve_probe::testing {

// Why this process cannot have a network namespace of its own (not root, unshare refused), or
// nothing when it can. Tries in a child process, so this process stays where it is.
std::optional<std::string> network_namespace_unavailable();

// Moves this process into a new network namespace whose only interface is the loopback, up when
// `loopback_up`. The process must be single-threaded. The error text, or nothing on success.
std::optional<std::string> enter_network_namespace(bool loopback_up);

// Why this process cannot have a mount namespace of its own (not root, unshare refused), or
// nothing when it can. Tries in a child process, so this process stays where it is.
std::optional<std::string> mount_namespace_unavailable();

// Moves this process into a new mount namespace, private to it, in which /etc/resolv.conf reads
// `content` (bind-mounted over it), so that the process's name look-ups ask the name servers the
// test names. The process must be single-threaded. The error text, or nothing on success.
std::optional<std::string> use_resolv_conf(const std::string& content);

// Why refuse_tcp_connects cannot work here, or nothing when it can. Changes nothing.
std::optional<std::string> tcp_connect_refusal_unavailable();

// Makes every later TCP connect of this process fail with EACCES, as a local firewall that
// refuses outgoing connections does (Landlock, Linux 6.7 and later). Irreversible for the
// process. The error text (no Landlock, or one without network rules), or nothing on success.
std::optional<std::string> refuse_tcp_connects();

}  // namespace curve_probe::testing
