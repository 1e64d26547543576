#include "support/http_test_server.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cctype>
#include <cerrno>
#include <sstream>
#include <stdexcept>

namespace quorvane::testing {

namespace {

#if defined(_WIN32)
using socklen_t = int;
constexpr int MSG_NOSIGNAL = 0;
constexpr int SHUT_RDWR = SD_BOTH;
int close_socket(int fd) { return ::closesocket(static_cast<SOCKET>(fd)); }
int poll_one(pollfd* waiting, int timeout_ms) { return ::WSAPoll(waiting, 1, timeout_ms); }
int open_listener() {
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) return -1;
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
  return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
}
int accept_connection(int listener) {
  const SOCKET s = ::accept(static_cast<SOCKET>(listener), nullptr, nullptr);
  return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
}
#else
int close_socket(int fd) { return ::close(fd); }
int poll_one(pollfd* waiting, int timeout_ms) { return ::poll(waiting, 1, timeout_ms); }
int open_listener() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }
int accept_connection(int listener) { return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); }
#endif

// How long a connection's thread waits at most before it looks whether the server stops: a
// client that keeps its connection open idle, or stops reading, holds up no server's end.
constexpr int STOP_LOOK_MS = 100;

void set_send_timeout(int fd) {
#if defined(_WIN32)
  const DWORD wait_ms = 2 * STOP_LOOK_MS;
  ::setsockopt(static_cast<SOCKET>(fd), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&wait_ms),
               sizeof wait_ms);
#else
  const timeval wait{0, 2 * STOP_LOOK_MS * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
#endif
}

// Whether a failed send ran out of its time (the client is there, not reading).
bool send_timed_out() {
#if defined(_WIN32)
  return ::WSAGetLastError() == WSAETIMEDOUT;
#else
  return errno == EAGAIN || errno == EWOULDBLOCK;
#endif
}

// False once the client is gone or the server stops.
bool send_all(int fd, const std::string& data, const std::atomic<bool>& stopping) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    const auto n = ::send(fd, data.data() + sent, static_cast<int>(data.size() - sent), MSG_NOSIGNAL);
    if (n < 0 && send_timed_out() && !stopping) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// True once the client has sent something (or gone: the next recv tells); false when the
// server stops first.
bool wait_readable(int fd, const std::atomic<bool>& stopping) {
  while (!stopping) {
    pollfd waiting{};
    waiting.fd = fd;
    waiting.events = POLLIN;
    const int n = poll_one(&waiting, STOP_LOOK_MS);
    if (n > 0) return true;
#if !defined(_WIN32)
    if (n < 0 && errno == EINTR) continue;
#endif
    if (n < 0) return false;
  }
  return false;
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

}  // namespace

HttpTestServer::HttpTestServer() {
  listener_ = open_listener();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0) {
    throw std::runtime_error("cannot listen on loopback");
  }
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

HttpTestServer::~HttpTestServer() {
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  thread_.join();
  for (auto& connection : connections_) connection.join();
  close_socket(listener_);
}

std::string HttpTestServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

void HttpTestServer::answer(const std::string& path, CannedResponse response) {
  std::lock_guard lock(mutex_);
  answers_[path] = std::move(response);
}

std::vector<RecordedRequest> HttpTestServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void HttpTestServer::serve() {
  while (!stopping_) {
    pollfd waiting{};
    waiting.fd = listener_;
    waiting.events = POLLIN;
    if (poll_one(&waiting, 100) <= 0) continue;
    const int connection = accept_connection(listener_);
    if (connection < 0) continue;
    // Each connection on its own: an endless answer does not hold up the next request.
    connections_.emplace_back([this, connection] {
      handle(connection);
      close_socket(connection);
    });
  }
}

void HttpTestServer::handle(int connection) {
  set_send_timeout(connection);
  std::string request;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos) {
    if (!wait_readable(connection, stopping_)) return;
    const auto n = ::recv(connection, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    request.append(buffer, static_cast<std::size_t>(n));
  }
  std::istringstream lines(request.substr(0, request.find("\r\n\r\n")));
  std::string line;
  std::getline(lines, line);
  RecordedRequest recorded;
  std::istringstream first(line);
  std::string method;
  first >> method >> recorded.path;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    recorded.headers[name] = value;
  }
  CannedResponse response{404, "not here"};
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(recorded);
    auto it = answers_.find(recorded.path);
    if (it != answers_.end()) response = it->second;
  }
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) + "\r\n";
  for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
  if (response.content_length && response.status != 204) {
    head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  }
  head += "Connection: close\r\n\r\n";
  if (!send_all(connection, head, stopping_)) return;
  if (response.status == 204) return;
  if (response.endless) {
    // A client that stops reading does not keep the server from stopping (the send timeout).
    while (!stopping_) {
      const auto n = ::send(connection, response.body.data(), static_cast<int>(response.body.size()), MSG_NOSIGNAL);
      if (n > 0) {  // the body is filler: where a partial send ends does not matter
        if (response.endless_pause.count() > 0) std::this_thread::sleep_for(response.endless_pause);
        continue;
      }
      if (n < 0 && send_timed_out()) continue;
      break;
    }
    return;
  }
  const std::string body = response.cut_after ? response.body.substr(0, *response.cut_after) : response.body;
  // In pieces, so that a client sees several chunks.
  for (std::size_t at = 0; at < body.size(); at += 1000) {
    if (!send_all(connection, body.substr(at, 1000), stopping_)) return;
  }
}

}  // namespace quorvane::testing
