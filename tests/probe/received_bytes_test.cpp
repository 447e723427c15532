// The count of what a node sent: the kernel's count of a TCP connection, taken only for a
// connection to the node's port, and never for another socket that took its descriptor's number.
#include "probe/connection/received_bytes.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "free_port.hpp"
#include "posix/file_descriptor.hpp"

namespace curve_probe {
namespace {

using testing::listen_on_loopback;
using testing::LoopbackListener;

// A connection to `listener`: the client's end, and the end the listener accepted.
struct Connection {
  FileDescriptor client{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  FileDescriptor server;

  explicit Connection(const LoopbackListener& listener) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(listener.port);
    EXPECT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    server = FileDescriptor(::accept4(listener.socket.get(), nullptr, nullptr, SOCK_CLOEXEC));
  }

  // Sends `bytes` from the server's end, and reads them at the client's, as libzmq would: the
  // kernel's count is of what came, read or not.
  void send_to_client(std::size_t bytes) const {
    std::string data(bytes, 'x');
    ASSERT_EQ(::send(server.get(), data.data(), data.size(), 0), static_cast<ssize_t>(bytes));
    ASSERT_EQ(::recv(client.get(), data.data(), data.size(), MSG_WAITALL),
              static_cast<ssize_t>(bytes));
  }
};

TEST(ReceivedBytes, CountsWhatTheConnectionReceivedSinceItWasReported) {
  const LoopbackListener node = listen_on_loopback();
  const Connection connection(node);
  connection.send_to_client(1000);
  ReceivedBytes received(node.port);
  received.connected(connection.client.get());
  ASSERT_TRUE(received.counting());
  EXPECT_EQ(received.total(), 1000);  // what came before the report counts too
  connection.send_to_client(2345);
  EXPECT_TRUE(received.count());
  EXPECT_EQ(received.total(), 3345);
  EXPECT_TRUE(received.count());
  EXPECT_EQ(received.total(), 3345);
}

TEST(ReceivedBytes, TakesOnlyAConnectionToTheNodesPort) {
  const LoopbackListener node = listen_on_loopback();
  const LoopbackListener other = listen_on_loopback();
  const Connection elsewhere(other);
  elsewhere.send_to_client(100);
  const FileDescriptor event(::eventfd(0, EFD_CLOEXEC));
  const LoopbackListener& listening = node;  // a TCP socket with no peer
  for (const int fd : {elsewhere.client.get(), event.get(), listening.socket.get(), -1}) {
    SCOPED_TRACE(fd);
    ReceivedBytes received(node.port);
    received.connected(fd);
    EXPECT_FALSE(received.counting());
    EXPECT_FALSE(received.count());
    EXPECT_EQ(received.total(), 0);
  }
}

TEST(ReceivedBytes, StopsWhereTheDescriptorIsAnotherSocketsSince) {
  const LoopbackListener node = listen_on_loopback();
  Connection first(node);
  first.send_to_client(500);
  ReceivedBytes received(node.port);
  received.connected(first.client.get());
  ASSERT_TRUE(received.counting());
  // libzmq closes the connection, and a new one to the same node takes its number.
  const int number = first.client.get();
  Connection second(node);
  second.send_to_client(4000);
  ASSERT_EQ(::dup2(second.client.get(), number), number);
  EXPECT_FALSE(received.count());
  EXPECT_FALSE(received.counting());
  EXPECT_EQ(received.total(), 500);
}

}  // namespace
}  // namespace curve_probe
