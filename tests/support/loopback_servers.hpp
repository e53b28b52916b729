#pragma once

// Servers on 127.0.0.1 that the network tests start for themselves: an HTTPS
// server whose certificate comes from a throwaway CA made with `openssl` at
// test time, a small CONNECT proxy, and a port that nothing listens on.
// Nothing here reaches beyond the loopback interface; every wait is bounded.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dovex::testing {

// A CA and a server certificate for 127.0.0.1 it signed, plus a second
// server certificate signed by nobody the tests trust. Made once per process.
struct TestCertificates {
  std::filesystem::path ca_file;      // PEM of the trusted CA
  std::filesystem::path server_cert;  // signed by the CA, for IP 127.0.0.1
  std::filesystem::path server_key;
  std::filesystem::path untrusted_cert;  // self-signed, for IP 127.0.0.1
  std::filesystem::path untrusted_key;
};
const TestCertificates& test_certificates();

struct CannedResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool send_length = true;  // false: the body ends with the connection
  bool hang = false;        // answers nothing until the server stops
};

class LoopbackHttpsServer {
 public:
  using Handler = std::function<CannedResponse(const std::string& path)>;

  explicit LoopbackHttpsServer(Handler handler, bool trusted = true);
  ~LoopbackHttpsServer();
  LoopbackHttpsServer(const LoopbackHttpsServer&) = delete;
  LoopbackHttpsServer& operator=(const LoopbackHttpsServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path) const;
  // The request heads received, in order.
  std::vector<std::string> requests() const;

 private:
  void serve();
  void answer(int client);

  Handler handler_;
  void* context_ = nullptr;  // SSL_CTX
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// Tunnels CONNECT requests to 127.0.0.1 ports only.
class LoopbackConnectProxy {
 public:
  LoopbackConnectProxy();
  ~LoopbackConnectProxy();
  LoopbackConnectProxy(const LoopbackConnectProxy&) = delete;
  LoopbackConnectProxy& operator=(const LoopbackConnectProxy&) = delete;

  std::string address() const;  // "http://127.0.0.1:<port>"
  int tunnels() const { return tunnels_.load(); }

 private:
  void serve();
  void tunnel(int client);

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> tunnels_{0};
  std::mutex mutex_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// A loopback port that was just free: connecting to it is refused.
std::uint16_t closed_loopback_port();

}  // namespace dovex::testing
