// A small HTTP/1.1 server on 127.0.0.1 for tests of HTTP clients: canned answers by path,
// with or without Content-Length, cut off part-way or endless, each connection served on its
// own; it records what it was asked.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quorvane::testing {

struct CannedResponse {
  CannedResponse() = default;
  CannedResponse(int status, std::string body, bool content_length = true, std::optional<std::size_t> cut_after = {})
      : status(status), body(std::move(body)), content_length(content_length), cut_after(cut_after) {}

  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // Without Content-Length the body ends when the connection closes.
  bool content_length = true;
  // Sends only this many bytes of the body (after announcing its whole length), then closes.
  std::optional<std::size_t> cut_after;
  // Sends the body over and over until the client goes (no Content-Length), this long apart.
  bool endless = false;
  std::chrono::milliseconds endless_pause{0};
};

struct RecordedRequest {
  std::string path;  // with the query, as sent
  std::map<std::string, std::string> headers;  // names lower-cased
};

class HttpTestServer {
 public:
  HttpTestServer();
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  // "http://127.0.0.1:<port>"
  std::string origin() const;
  void answer(const std::string& path, CannedResponse response);
  std::vector<RecordedRequest> requests() const;

 private:
  void serve();
  void handle(int connection);

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::map<std::string, CannedResponse> answers_;
  std::vector<RecordedRequest> requests_;
  std::thread thread_;
  std::vector<std::thread> connections_;  // the serving thread's alone
};

}  // namespace quorvane::testing
