/*
 * Serves canned HTTPS responses and tunnels CONNECT requests on loopback ports that the system
 * picks. Both servers have the same shape: the constructor listens and starts an acceptor thread,
 * accept_loop gives each connection a worker thread, and the worker reads a request head up to its
 * blank line before it replies. The acceptor and the long-lived connections poll in short slices,
 * so they notice the atomic stop flag that the destructor sets through stop_serving. Certificates
 * are made on first use by the openssl command, which must be on the PATH.
 */
#include "support/loopback_servers.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "support/temp_dir.hpp"

namespace dovex::testing {

namespace {

namespace fs = std::filesystem;

// Bounds how long a loop sleeps before it looks at the stop flag again, so a destructor need not
// wait for another client to wake the acceptor.
constexpr int kPollSliceMs = 50;
// No test connection lives longer than this, whatever the peer does.
constexpr auto kConnectionLimit = std::chrono::seconds(60);

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    throw std::runtime_error("test set-up command failed: " + command);
  }
}

TestCertificates make_certificates(const fs::path& dir) {
  // The temporary stream is closed at the end of this statement, so the whole config is on disk
  // before the first openssl command reads it.
  std::ofstream(dir / "openssl.cnf") << "[req]\ndistinguished_name = dn\nprompt = no\n"
                                        "[dn]\nCN = Dovex Test CA\n"
                                        "[ca]\nbasicConstraints = critical,CA:TRUE\n"
                                        "keyUsage = critical,keyCertSign,cRLSign\n"
                                        "[server]\nbasicConstraints = CA:FALSE\n"
                                        "subjectAltName = IP:127.0.0.1\n"
                                        "extendedKeyUsage = serverAuth\n";
  // Each run starts a new shell, so every command changes to the folder itself and can then use
  // bare file names.
  const std::string in = fmt::format("cd '{}' && ", dir.string());
  const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  const std::string quiet = " >/dev/null 2>&1";
  run(in + "openssl req -x509 -config openssl.cnf -extensions ca " + key +
      " -keyout ca.key -out ca.pem -days 2" + quiet);
  // -subj replaces the CN in the config, which is the CA's.
  run(in + "openssl req -new -config openssl.cnf " + key +
      " -keyout server.key -out server.csr -subj /CN=127.0.0.1" + quiet);
  // x509 -req does not take extensions from the request by default, so they are named again here.
  // Without the IP subjectAltName, a client that checks the address would refuse the certificate.
  run(in +
      "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -set_serial 1"
      " -out server.pem -days 2 -extfile openssl.cnf -extensions server" +
      quiet);
  // Has the same name and extensions as the CA-signed certificate, so that only its issuer gives a
  // client a reason to refuse it.
  run(in + "openssl req -x509 -config openssl.cnf -extensions server " + key +
      " -keyout untrusted.key -out untrusted.pem -days 2 -subj /CN=127.0.0.1" + quiet);
  return {dir / "ca.pem", dir / "server.pem", dir / "server.key", dir / "untrusted.pem",
          dir / "untrusted.key"};
}

// A listening socket on 127.0.0.1 with a port the system chose.
int listen_on_loopback(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Zeroed, so sin_port is 0 and bind picks a free port; getsockname then writes the real one into
  // this same struct.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port = ntohs(address.sin_port);
  return fd;
}

// A hang-up or an error also counts as readable: true means that a read will not block, not that
// bytes are there. A timeout and a failed poll both give false.
bool readable(int fd, int timeout_ms) {
  pollfd entry{fd, POLLIN, 0};
  return ::poll(&entry, 1, timeout_ms) > 0;
}

// Accepts connections until `stopping`, handing each to `serve` on a thread.
void accept_loop(int listener, const std::atomic<bool>& stopping, std::mutex& mutex,
                 std::vector<std::thread>& workers, const std::function<void(int)>& serve) {
  while (!stopping) {
    if (!readable(listener, kPollSliceMs)) continue;
    const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::lock_guard lock(mutex);
    // The worker copies `serve`, because it can outlive this call and the reference with it. It
    // also owns the descriptor and closes it after `serve` returns, so `serve` must not close it.
    workers.emplace_back([serve, client] {
      serve(client);
      ::close(client);
    });
  }
}

void stop_serving(int& listener, std::atomic<bool>& stopping, std::thread& acceptor,
                  std::mutex& mutex, std::vector<std::thread>& workers) {
  stopping = true;
  // With the acceptor gone no worker can be added, so the loop below sees the full list, and
  // nothing polls the listener when it is closed.
  if (acceptor.joinable()) acceptor.join();
  std::lock_guard lock(mutex);
  for (auto& worker : workers) worker.join();
  if (listener >= 0) ::close(listener);
  listener = -1;
}

std::string reason_of(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 302:
      return "Found";
    case 404:
      return "Not Found";
    default:
      return "Status";
  }
}

// SSL_free leaves the socket open, since SSL_set_fd does not hand over ownership; the worker in
// accept_loop closes it.
struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

}  // namespace

const TestCertificates& test_certificates() {
  // A client that hangs up after the head must not end the test program.
  std::signal(SIGPIPE, SIG_IGN);
  // Static like the paths that point into it, so it lasts as long as they are handed out. If
  // making the certificates throws, the next call tries again.
  static TempDir dir;
  static const TestCertificates certificates = make_certificates(dir.path());
  return certificates;
}

LoopbackHttpsServer::LoopbackHttpsServer(Handler handler, bool trusted)
    : handler_(std::move(handler)) {
  const TestCertificates& certificates = test_certificates();
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  const fs::path& cert = trusted ? certificates.server_cert : certificates.untrusted_cert;
  const fs::path& key = trusted ? certificates.server_key : certificates.untrusted_key;
  if (!context || SSL_CTX_use_certificate_chain_file(context, cert.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context, key.c_str(), SSL_FILETYPE_PEM) != 1) {
    throw std::runtime_error("cannot load the test certificate");
  }
  // Set before the acceptor starts, because a worker passes it to SSL_new as soon as a client
  // connects.
  context_ = context;
  listener_ = listen_on_loopback(port_);
  acceptor_ = std::thread([this] {
    accept_loop(listener_, stopping_, mutex_, workers_, [this](int client) { answer(client); });
  });
}

LoopbackHttpsServer::~LoopbackHttpsServer() {
  // Joins the workers before the context is freed, as they still use it.
  stop_serving(listener_, stopping_, acceptor_, mutex_, workers_);
  SSL_CTX_free(static_cast<SSL_CTX*>(context_));
}

std::string LoopbackHttpsServer::url(const std::string& path) const {
  return fmt::format("https://127.0.0.1:{}{}", port_, path);
}

// Returns a copy taken under the lock, since workers may be appending. A connection whose
// handshake failed or whose head never ended leaves no entry.
std::vector<std::string> LoopbackHttpsServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void LoopbackHttpsServer::answer(int client) {
  std::unique_ptr<SSL, SslFree> ssl(SSL_new(static_cast<SSL_CTX*>(context_)));
  SSL_set_fd(ssl.get(), client);
  // Limits each receive rather than the whole exchange: after 5 silent seconds SSL_accept or
  // SSL_read fails and the worker ends.
  timeval limit{5, 0};
  ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (SSL_accept(ssl.get()) != 1) return;  // the client refused the certificate
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    const int got = SSL_read(ssl.get(), buffer, sizeof buffer);
    if (got <= 0) return;
    head.append(buffer, static_cast<std::size_t>(got));
  }
  {
    // Recorded before the handler runs, so a request that is left hanging is listed too. The lock
    // is released first, so handlers can run on several workers at once.
    std::lock_guard lock(mutex_);
    requests_.push_back(head);
  }
  // For "GET /a?b=1 HTTP/1.1" path_start is 4 and the next space is at 10, which gives "/a?b=1":
  // the handler gets the query as well.
  const auto path_start = head.find(' ') + 1;
  const std::string path = head.substr(path_start, head.find(' ', path_start) - path_start);
  const CannedResponse response = handler_(path);
  if (response.hang) {
    const auto deadline = std::chrono::steady_clock::now() + kConnectionLimit;
    while (!stopping_ && std::chrono::steady_clock::now() < deadline)
      readable(client, kPollSliceMs);
    return;
  }
  std::string out = fmt::format("HTTP/1.1 {} {}\r\n", response.status, reason_of(response.status));
  for (const auto& [name, value] : response.headers) out += fmt::format("{}: {}\r\n", name, value);
  if (response.send_length) out += fmt::format("Content-Length: {}\r\n", response.body.size());
  out += "Connection: close\r\n\r\n" + response.body;
  SSL_write(ssl.get(), out.data(), static_cast<int>(out.size()));
  // Sends the TLS close notice, by which a client can tell the real end of a body without a length
  // from a cut connection.
  SSL_shutdown(ssl.get());
}

LoopbackConnectProxy::LoopbackConnectProxy() {
  listener_ = listen_on_loopback(port_);
  acceptor_ = std::thread([this] {
    accept_loop(listener_, stopping_, mutex_, workers_, [this](int client) { tunnel(client); });
  });
}

LoopbackConnectProxy::~LoopbackConnectProxy() {
  stop_serving(listener_, stopping_, acceptor_, mutex_, workers_);
}

std::string LoopbackConnectProxy::address() const {
  return fmt::format("http://127.0.0.1:{}", port_);
}

void LoopbackConnectProxy::tunnel(int client) {
  std::string head;
  char buffer[16384];
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (!readable(client, 5000)) return;
    const ssize_t got = ::read(client, buffer, sizeof buffer);
    if (got <= 0) return;
    head.append(buffer, static_cast<std::size_t>(got));
  }
  const std::string prefix = "CONNECT 127.0.0.1:";
  // The host is matched as text, so even "CONNECT localhost:443" gets the 403.
  if (!head.starts_with(prefix)) {
    const std::string refusal = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
    (void)::write(client, refusal.data(), refusal.size());
    return;
  }
  const int target_port = std::atoi(head.c_str() + prefix.size());
  const int target = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(target_port));
  if (::connect(target, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    const std::string refusal = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
    (void)::write(client, refusal.data(), refusal.size());
    ::close(target);
    return;
  }
  // Counted once the target has accepted and before the client is told, so a client that has its
  // 200 is already in the count.
  ++tunnels_;
  const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
  (void)::write(client, established.data(), established.size());
  const auto deadline = std::chrono::steady_clock::now() + kConnectionLimit;
  pollfd ends[2] = {{client, POLLIN, 0}, {target, POLLIN, 0}};
  while (!stopping_ && std::chrono::steady_clock::now() < deadline) {
    if (::poll(ends, 2, kPollSliceMs) <= 0) continue;
    bool closed = false;
    for (int side = 0; side < 2 && !closed; ++side) {
      // Hang-ups and errors go on to the read as well, whose result of 0 or less then ends the
      // tunnel.
      if (!(ends[side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t got = ::read(ends[side].fd, buffer, sizeof buffer);
      // What one end sends goes to the other, 1 - side. End of input on either side, or a short
      // write, closes both directions.
      if (got <= 0 || ::write(ends[1 - side].fd, buffer, static_cast<std::size_t>(got)) != got) {
        closed = true;
      }
    }
    if (closed) break;
  }
  ::close(target);
}

// Binding finds a port that is free, and closing gives it back; nothing reserves it afterwards.
std::uint16_t closed_loopback_port() {
  std::uint16_t port = 0;
  ::close(listen_on_loopback(port));
  return port;
}

}  // namespace dovex::testing
