#pragma once

// A small HTTP server on 127.0.0.1 for tests that drive a browser: it answers
// GET requests for the pages it was given and 404 for anything else, one
// request per connection. It serves from its own thread until destroyed.

#include <atomic>
#include <map>
#include <string>
#include <thread>

#include "platform/process.hpp"

namespace dovex::testing {

struct LoopbackPage {
  std::string content_type;
  std::string body;
};

class LoopbackHttpServer {
 public:
  // Pages by path ("/", "/report.csv"); the query is not part of the path.
  explicit LoopbackHttpServer(std::map<std::string, LoopbackPage> pages);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  // "http://127.0.0.1:<port>"; empty when the server could not listen.
  const std::string& base_url() const { return base_url_; }

 private:
  void serve();
  void answer(int connection) const;

  std::map<std::string, LoopbackPage> pages_;
  platform::UniqueFd listener_;
  std::string base_url_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace dovex::testing
