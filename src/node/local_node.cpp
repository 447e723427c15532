// The local node's socket set-up and its serving thread.
#include "node/local_node.hpp"

#include <sodium.h>
#include <zmq.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <utility>

#include "node/node_keys.hpp"
#include "zmq/zmq_context.hpp"
#include "zmq/zmq_error.hpp"
#include "zmq/zmq_message.hpp"
#include "zmq/zmq_poll.hpp"
#include "zmq/zmq_socket.hpp"

namespace curve_probe::node {
namespace {

using Clock = std::chrono::steady_clock;

// The serving thread wakes at least this often to look at the stop flag, in case the wake-up
// message of stop() could not be sent.
constexpr long LONGEST_POLL_MS = 250;
constexpr const char* WAKE_ENDPOINT = "inproc://local-node-wake";
// Where libzmq looks for the authentication handler of a context (ZeroMQ RFC 27).
constexpr const char* ZAP_ENDPOINT = "inproc://zeromq.zap.01";
constexpr std::string_view INVALID_UTF8{"\xff\x00", 2};

Status<NodeError> checked(const Status<ZmqError>& done, NodeStep step, std::string subject = {}) {
  if (!done) return Err{NodeError{step, std::move(subject), done.error()}};
  return Unit{};
}

Status<NodeError> option_set(const Status<ZmqError>& done, const char* option) {
  return checked(done, NodeStep::SettingOption, option);
}

Result<ZmqSocket, NodeError> made_socket(const ZmqContext& context, int type) {
  auto socket = ZmqSocket::create(context, type);
  if (!socket) return Err{NodeError{NodeStep::CreatingSocket, {}, socket.error()}};
  // Linger 0: replies queued for a client that has gone must not hold up the context's end.
  if (auto set = option_set(socket.value().set_int_option(ZMQ_LINGER, 0), "ZMQ_LINGER"); !set) {
    return Err{std::move(set).error()};
  }
  return std::move(socket).value();
}

std::string bind_endpoint(const NodeConfig& config) {
  const bool bare_ipv6 =
      config.address.find(':') != std::string::npos && !config.address.starts_with('[');
  const std::string host = bare_ipv6 ? "[" + config.address + "]" : config.address;
  return "tcp://" + host + ":" + config.port;
}

Result<std::uint16_t, NodeError> bound_port(const ZmqSocket& socket) {
  const auto endpoint = socket.get_text_option(ZMQ_LAST_ENDPOINT);
  if (!endpoint) return Err{NodeError{NodeStep::ReadingBoundAddress, {}, endpoint.error()}};
  const std::string_view text = endpoint.value();
  const auto colon = text.rfind(':');
  std::uint16_t port = 0;
  const char* end = text.data() + text.size();
  if (colon == std::string_view::npos ||
      std::from_chars(text.data() + colon + 1, end, port).ptr != end) {
    return Err{NodeError{NodeStep::ReadingBoundPort, std::string(text), {}}};
  }
  return port;
}

// The frames of the next message on `socket`, or nothing when none is queued.
std::optional<std::vector<std::string>> receive_now(ZmqSocket& socket) {
  auto message = socket.receive_multipart(ZMQ_DONTWAIT);
  if (!message) return std::nullopt;
  std::vector<std::string> frames;
  frames.reserve(message.value().size());
  for (const ZmqMessage& frame : message.value()) frames.push_back(frame.text());
  return frames;
}

// Wipes the caller's copy of the seed however the set-up ends.
struct SeedWiper {
  std::optional<Key32>& seed;
  ~SeedWiper() {
    if (seed) sodium_memzero(seed->data(), seed->size());
  }
};

}  // namespace

struct LocalNode::State {
  ReplyMode mode = ReplyMode::Answer;
  std::chrono::milliseconds delay{0};
  std::function<void(const Request&)> on_request;
  std::function<void(const NodeError&)> on_failure;
  std::string huge_reply;  // built once, in HugeReply mode only
  std::optional<NodeLedger> ledger;

  // Each socket holds a share of the context, which ends with the last of them.
  std::optional<ZmqContext> context;
  std::optional<ZmqSocket> router;
  std::optional<ZmqSocket> wake_receiver;  // read only by the serving thread
  std::optional<ZmqSocket> wake_sender;    // written only by halt(), under halt_mutex
  std::optional<ZmqSocket>
      zap_handler;  // with refuse_clients only; read only by the serving thread
  std::vector<Key32> admitted_clients;

  std::string dest;
  std::uint16_t port = 0;
  std::string server_key_z85;

  mutable std::mutex requests_mutex;
  mutable std::condition_variable requests_changed;
  std::vector<Request> requests;

  mutable std::mutex failure_mutex;
  std::optional<NodeError> failure;  // set by the serving thread as it stops on an error

  std::atomic<bool> stopping{false};
  std::mutex halt_mutex;
  std::thread thread;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { halt(); }

  // Makes the context and the sockets and starts the serving thread; the step that failed.
  Status<NodeError> set_up(NodeConfig& config);
  void halt() noexcept;
  void serve();
  // The serving thread's end on `error`: kept, and handed to on_failure.
  void fail(const NodeError& error);
  void answer_zap_request();
  void handle(std::vector<std::string> frames);
  // ANSWER_TEXT, or the ledger's answer to `request` when the node holds one.
  std::string answer_to(std::span<const std::string> request) const {
    return ledger ? ledger_answer(*ledger, request) : std::string(ANSWER_TEXT);
  }

  void send_reply(const std::string& identity, std::span<const std::string_view> parts);
  void send_reply(const std::string& identity, std::initializer_list<std::string_view> parts) {
    send_reply(identity, std::span(parts.begin(), parts.size()));
  }
};

void LocalNode::State::halt() noexcept {
  const std::lock_guard lock(halt_mutex);
  if (!thread.joinable()) return;
  stopping = true;
  (void)wake_sender->send_frame({}, ZMQ_DONTWAIT);
  thread.join();
  // A stopped node is gone from the network, as a node that went down would be.
  router.reset();
  zap_handler.reset();
  wake_receiver.reset();
  wake_sender.reset();
  context.reset();
}

void LocalNode::State::serve() {
  struct Delayed {
    std::string identity;
    std::string answer;
    Clock::time_point at;
  };
  std::deque<Delayed> delayed;
  while (!stopping) {
    long timeout = LONGEST_POLL_MS;
    if (!delayed.empty()) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(delayed.front().at - Clock::now());
      timeout = std::clamp<long>(static_cast<long>(left.count()), 0, LONGEST_POLL_MS);
    }
    std::array<zmq_pollitem_t, 3> items{poll_item(*router, ZMQ_POLLIN),
                                        poll_item(*wake_receiver, ZMQ_POLLIN), zmq_pollitem_t{}};
    // The ZAP item only when there is a handler: a null socket would stand for descriptor 0.
    std::size_t count = 2;
    if (zap_handler) items[count++] = poll_item(*zap_handler, ZMQ_POLLIN);
    const auto ready = poll(std::span(items.data(), count), timeout);
    if (!ready) {
      if (ready.error().kind() == ZmqErrorKind::Eintr) continue;
      fail(NodeError{NodeStep::Serving, {}, ready.error()});
      return;
    }
    if ((items[1].revents & ZMQ_POLLIN) != 0) return;
    if ((items[2].revents & ZMQ_POLLIN) != 0) answer_zap_request();
    while (!delayed.empty() && delayed.front().at <= Clock::now()) {
      send_reply(delayed.front().identity, {delayed.front().answer});
      delayed.pop_front();
    }
    if ((items[0].revents & ZMQ_POLLIN) == 0) continue;
    auto frames = receive_now(*router);
    if (!frames) continue;
    if (mode == ReplyMode::Delayed) {
      const std::span<const std::string> request(frames->begin() + 1, frames->end());
      delayed.push_back({frames->front(), answer_to(request), Clock::now() + delay});
    }
    handle(std::move(*frames));
  }
}

void LocalNode::State::fail(const NodeError& error) {
  {
    const std::lock_guard lock(failure_mutex);
    failure = error;
  }
  if (!on_failure) return;
  // An exception must not leave the serving thread, where it would end the process.
  try {
    on_failure(error);
  } catch (...) {
  }
}

void LocalNode::State::answer_zap_request() {
  // version, request id, domain, address, identity, mechanism, credentials (for CURVE, the
  // client's long-term public key)
  const auto frames = receive_now(*zap_handler);
  if (!frames || frames->size() < 2) return;
  const bool admitted =
      frames->size() >= 7 && (*frames)[5] == "CURVE" &&
      std::any_of(admitted_clients.begin(), admitted_clients.end(), [&](const Key32& key) {
        const std::string& credentials = (*frames)[6];
        return credentials.size() == key.size() &&
               std::equal(key.begin(), key.end(), credentials.begin(),
                          [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
      });
  const std::array<std::string_view, 6> reply{
      "1.0", (*frames)[1], admitted ? "200" : "400", admitted ? "OK" : "client refused", "", ""};
  (void)zap_handler->send_multipart(reply);
}

void LocalNode::State::handle(std::vector<std::string> frames) {
  Request request{std::move(frames.front()), {}};
  request.frames.assign(std::make_move_iterator(frames.begin() + 1),
                        std::make_move_iterator(frames.end()));
  {
    const std::lock_guard lock(requests_mutex);
    requests.push_back(request);
  }
  requests_changed.notify_all();
  if (on_request) {
    // An exception must not leave the serving thread, where it would end the process.
    try {
      on_request(request);
    } catch (...) {
    }
  }
  switch (mode) {
    case ReplyMode::Answer:
      send_reply(request.identity, {answer_to(request.frames)});
      break;
    case ReplyMode::InvalidUtf8:
      send_reply(request.identity, {INVALID_UTF8});
      break;
    case ReplyMode::Empty:
      send_reply(request.identity, {std::string_view{}});
      break;
    case ReplyMode::TwoFramesFirstInvalid:
      send_reply(request.identity, {INVALID_UTF8, answer_to(request.frames)});
      break;
    case ReplyMode::HugeReply:
      send_reply(request.identity, {huge_reply});
      break;
    case ReplyMode::ManyFrames: {
      const std::string answer = answer_to(request.frames);
      const std::vector<std::string_view> many(MANY_FRAMES_COUNT, answer);
      send_reply(request.identity, many);
      break;
    }
    case ReplyMode::Silent:
    case ReplyMode::Delayed:
      break;
  }
}

void LocalNode::State::send_reply(const std::string& identity,
                                  std::span<const std::string_view> parts) {
  // Never blocking: a client that stopped reading loses its replies, the node goes on serving.
  std::vector<std::string_view> message;
  message.reserve(parts.size() + 1);
  message.emplace_back(identity);
  message.insert(message.end(), parts.begin(), parts.end());
  (void)router->send_multipart(message, ZMQ_DONTWAIT);
}

Status<NodeError> LocalNode::State::set_up(NodeConfig& config) {
  mode = config.mode;
  delay = config.delay;
  on_request = std::move(config.on_request);
  on_failure = std::move(config.on_failure);
  ledger = std::move(config.ledger);
  admitted_clients = std::move(config.admitted_clients);
  if (config.mode == ReplyMode::HugeReply) {
    huge_reply.assign(HUGE_REPLY_BYTES, ' ');
    huge_reply.replace(0, ANSWER_TEXT.size(), ANSWER_TEXT);
  }

  auto created = ZmqContext::create();
  if (!created) return Err{NodeError{NodeStep::CreatingContext, {}, created.error()}};
  context = std::move(created).value();
  if (config.io_threads != 1) {
    auto set = option_set(context->set_option(ZMQ_IO_THREADS, config.io_threads), "ZMQ_IO_THREADS");
    if (!set) return set;
  }
  // Each made socket goes to its place at once, so that one the set-up leaves behind is closed.
  const auto place = [this](std::optional<ZmqSocket>& into, int type) -> Status<NodeError> {
    auto socket = made_socket(*context, type);
    if (!socket) return Err{std::move(socket).error()};
    into = std::move(socket).value();
    return Unit{};
  };
  if (config.refuse_clients) {
    // Bound before the node takes connections, so that every handshake finds it.
    if (auto made = place(zap_handler, ZMQ_REP); !made) return made;
    if (auto bound = checked(zap_handler->bind(ZAP_ENDPOINT), NodeStep::BindingZapHandler);
        !bound) {
      return bound;
    }
  }
  if (auto made = place(router, ZMQ_ROUTER); !made) return made;
  if (config.ipv6) {
    if (auto set = option_set(router->set_int_option(ZMQ_IPV6, 1), "ZMQ_IPV6"); !set) return set;
  }
  {
    auto derived = NodeKeys::derive(config.seed);
    if (!derived) return Err{std::move(derived).error()};
    const NodeKeys& keys = derived.value();
    if (config.curve) {
      auto set = option_set(router->set_int_option(ZMQ_CURVE_SERVER, 1), "ZMQ_CURVE_SERVER");
      if (!set) return set;
      const auto secret = keys.curve25519_secret();
      set = option_set(router->set_bytes_option(ZMQ_CURVE_SECRETKEY, secret.data(), secret.size()),
                       "ZMQ_CURVE_SECRETKEY");
      if (!set) return set;
    } else if (config.plain) {
      auto set = option_set(router->set_int_option(ZMQ_PLAIN_SERVER, 1), "ZMQ_PLAIN_SERVER");
      if (!set) return set;
    }
    dest = base58_encode(keys.ed25519_public());
    server_key_z85 = z85_of_key(keys.curve25519_public());
  }
  const std::string endpoint = bind_endpoint(config);
  if (auto bound = checked(router->bind(endpoint), NodeStep::Binding, endpoint); !bound) {
    return bound;
  }
  auto bound_to = bound_port(*router);
  if (!bound_to) return Err{std::move(bound_to).error()};
  port = bound_to.value();

  if (auto made = place(wake_receiver, ZMQ_PAIR); !made) return made;
  if (auto made = place(wake_sender, ZMQ_PAIR); !made) return made;
  auto paired = wake_receiver->bind(WAKE_ENDPOINT);
  if (paired) paired = wake_sender->connect(WAKE_ENDPOINT);
  if (auto set_up = checked(paired, NodeStep::SettingUpWakeUp); !set_up) return set_up;
  try {
    thread = std::thread([this] { serve(); });
  } catch (const std::system_error& failed) {
    return Err{NodeError{
        NodeStep::StartingThread, {}, PosixError{"pthread_create", failed.code().value()}}};
  }
  return Unit{};
}

LocalNode::LocalNode() : state_(std::make_unique<State>()) {}

Result<LocalNode, NodeError> LocalNode::start(NodeConfig config) {
  const SeedWiper wiper{config.seed};
  LocalNode node;
  if (auto set_up = node.state_->set_up(config); !set_up) return Err{std::move(set_up).error()};
  return node;
}

LocalNode::~LocalNode() = default;
LocalNode::LocalNode(LocalNode&&) noexcept = default;
LocalNode& LocalNode::operator=(LocalNode&&) noexcept = default;

const std::string& LocalNode::dest() const { return state_->dest; }
std::uint16_t LocalNode::port() const { return state_->port; }
std::string LocalNode::server_key_z85() const { return state_->server_key_z85; }

std::optional<NodeError> LocalNode::failure() const {
  const std::lock_guard lock(state_->failure_mutex);
  return state_->failure;
}

std::vector<Request> LocalNode::requests() const {
  const std::lock_guard lock(state_->requests_mutex);
  return state_->requests;
}

std::size_t LocalNode::request_count() const {
  const std::lock_guard lock(state_->requests_mutex);
  return state_->requests.size();
}

bool LocalNode::wait_for_requests(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->requests_mutex);
  return state_->requests_changed.wait_for(lock, limit,
                                           [&] { return state_->requests.size() >= n; });
}

void LocalNode::stop() {
  if (state_) state_->halt();
}

}  // namespace curve_probe::node
