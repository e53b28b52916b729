#include "support/loopback_http.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace dovex::testing {

namespace {

// Reads until the end of the request's head (GET requests have no body), at
// most a few kilobytes and a few seconds. A browser opens connections ahead of
// need that may never carry a request: those end when the server stops.
std::string read_request_head(int connection, const std::atomic<bool>& stopping) {
  std::string head;
  char chunk[2048];
  int waited_ms = 0;
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384) {
    if (stopping || waited_ms > 10000) break;
    pollfd readable{connection, POLLIN, 0};
    const int ready = ::poll(&readable, 1, 100);
    if (ready == 0 || (ready < 0 && errno == EINTR)) {
      waited_ms += 100;
      continue;
    }
    if (ready < 0) break;
    const ssize_t count = ::recv(connection, chunk, sizeof chunk, 0);
    if (count <= 0) break;
    head.append(chunk, static_cast<std::size_t>(count));
  }
  return head;
}

void send_all(int connection, std::string_view data) {
  while (!data.empty()) {
    const ssize_t sent = ::send(connection, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
}

}  // namespace

LoopbackHttpServer::LoopbackHttpServer(std::map<std::string, LoopbackPage> pages)
    : pages_(std::move(pages)) {
  listener_ = platform::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener_) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;  // any free port
  socklen_t length = sizeof address;
  if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_.get(), 16) != 0 ||
      ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    listener_.reset();
    return;
  }
  base_url_ = fmt::format("http://127.0.0.1:{}", ntohs(address.sin_port));
  thread_ = std::thread([this] { serve(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
}

void LoopbackHttpServer::serve() {
  // One thread per connection, so a connection without a request never holds
  // up the others; all are joined before the server goes.
  std::vector<std::jthread> connections;
  while (!stopping_) {
    pollfd readable{listener_.get(), POLLIN, 0};
    if (::poll(&readable, 1, 100) <= 0) continue;
    platform::UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection) continue;
    connections.emplace_back(
        [this, connection = std::move(connection)] { answer(connection.get()); });
  }
}

void LoopbackHttpServer::answer(int connection) const {
  const std::string head = read_request_head(connection, stopping_);
  // "GET /path?query HTTP/1.1"
  std::string path;
  if (head.starts_with("GET ")) {
    path = head.substr(4, head.find(' ', 4) - 4);
    path = path.substr(0, path.find('?'));
  }
  auto page = pages_.find(path);
  if (page == pages_.end()) {
    send_all(connection,
             "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  send_all(connection, fmt::format("HTTP/1.1 200 OK\r\nContent-Type: {}\r\nContent-Length: {}\r\n"
                                   "Cache-Control: no-store\r\nConnection: close\r\n\r\n",
                                   page->second.content_type, page->second.body.size()));
  send_all(connection, page->second.body);
}

}  // namespace dovex::testing
