// The connection diagnosis against servers the tests start on 127.0.0.1 (a
// throwaway CA, a CONNECT proxy, a closed port), and the classification of
// failures. No test resolves a name.

#include "updater/connection_diagnosis.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/loopback_servers.hpp"

namespace dovex::shell {
namespace {

using namespace std::chrono_literals;
using platform::FailurePhase;
using platform::HttpFailure;
using testing::CannedResponse;
using testing::LoopbackConnectProxy;
using testing::LoopbackHttpsServer;
using enum DiagnosisErrorCode;

// Answers /status/<code>, and /hop/<n> with a redirect to /hop/<n-1> until 0.
CannedResponse canned(const std::string& path) {
  // The prefix has 8 characters, so "/status/404" leaves "404" for stoi.
  if (path.starts_with("/status/")) return {.status = std::stoi(path.substr(8))};
  if (path.starts_with("/hop/")) {
    const int left = std::stoi(path.substr(5));
    if (left == 0) return {.status = 200, .body = "{}"};
    return {.status = 302, .headers = {{"Location", "/hop/" + std::to_string(left - 1)}}};
  }
  // A response that does not come, for the time-out case.
  if (path == "/hang") return {.hang = true};
  return {.status = 404};
}

// The target trusts the test CA alone through ca_file, so a server with another certificate fails
// its handshake. The default 10 s is ample for loopback; the time-out case shortens it.
DiagnosisTarget target(const std::string& url, std::chrono::milliseconds timeout = 10s) {
  return {.url = url, .ca_file = testing::test_certificates().ca_file.string(), .timeout = timeout};
}

// The record for a request that got a final status: tls_ok is true even when the status is an
// error, since the connection itself worked.
ConnectionDiagnosis answered(int status, std::optional<DiagnosisErrorCode> code,
                             bool proxy = false) {
  return {.proxy_used = proxy,
          .tls_ok = true,
          .http_status = static_cast<std::uint16_t>(status),
          .error_code = code};
}

// The record for a request without a final status. tls_ok is false and the status null whatever
// went wrong, so the error code alone tells the cases apart.
ConnectionDiagnosis failed(DiagnosisErrorCode code, bool proxy = false) {
  return {.proxy_used = proxy, .tls_ok = false, .http_status = std::nullopt, .error_code = code};
}

// Success is 200 to 299, and 300 without a Location is an HttpError with its status kept. Ten
// redirects are followed: /hop/10 reaches /hop/0 and its 200, while /hop/11 would need an eleventh
// and becomes a NetworkError without a status.
TEST(DiagnoseConnection, StatusesAndRedirects) {
  LoopbackHttpsServer server(canned);
  const struct {
    std::string path;
    ConnectionDiagnosis expected;
  } cases[] = {
      {"/status/200", answered(200, std::nullopt)}, {"/status/204", answered(204, std::nullopt)},
      {"/status/299", answered(299, std::nullopt)}, {"/status/300", answered(300, HttpError)},
      {"/status/404", answered(404, HttpError)},    {"/hop/1", answered(200, std::nullopt)},
      {"/hop/10", answered(200, std::nullopt)},     {"/hop/11", failed(NetworkError)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(diagnose_connection(target(server.url(c.path)), std::nullopt), c.expected) << c.path;
  }
}

TEST(DiagnoseConnection, SendsOneGetWithTheUpdaterAgentAndReadsNoBody) {
  // A body of 1 MiB, far more than a diagnosis needs; the result rests on the status alone.
  LoopbackHttpsServer server([](const std::string&) {
    return CannedResponse{.status = 200, .body = std::string(1 << 20, 'x')};
  });
  EXPECT_EQ(diagnose_connection(target(server.url("/latest.json")), std::nullopt),
            answered(200, std::nullopt));
  // A second request, such as a retry or a probe before the GET, would show here.
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(server.requests()[0].starts_with("GET /latest.json HTTP/1.1\r\n"));
  EXPECT_NE(server.requests()[0].find("User-Agent: Dovex-Updater/1.0\r\n"), std::string::npos);
}

TEST(DiagnoseConnection, NoHeadInTimeIsATimeOut) {
  LoopbackHttpsServer server(canned);
  EXPECT_EQ(diagnose_connection(target(server.url("/hang"), 300ms), std::nullopt),
            failed(ConnectionTimeout));
}

TEST(DiagnoseConnection, AnUntrustedCertificateIsATlsFailure) {
  // The server's certificate does not come from the CA that target() names, so the handshake fails
  // before any status.
  LoopbackHttpsServer server(canned, /*trusted=*/false);
  EXPECT_EQ(diagnose_connection(target(server.url("/status/200")), std::nullopt),
            failed(TlsHandshakeFailed));
}

TEST(DiagnoseConnection, RefusedServerAndRefusedProxy) {
  // Nothing listens on this port, so the connection is refused at once and the case needs no
  // time-out.
  const std::string closed =
      fmt::format("https://127.0.0.1:{}/latest.json", testing::closed_loopback_port());
  EXPECT_EQ(diagnose_connection(target(closed), std::nullopt), failed(ConnectionRefused));
  LoopbackHttpsServer server(canned);
  const std::string closed_proxy =
      fmt::format("http://127.0.0.1:{}", testing::closed_loopback_port());
  // The server itself is up; the code must blame the proxy, and proxy_used tells that one was
  // tried.
  EXPECT_EQ(diagnose_connection(target(server.url("/status/200")), closed_proxy),
            failed(ProxyConnectionRefused, true));
}

TEST(DiagnoseConnection, GoesThroughTheResolvedProxy) {
  LoopbackHttpsServer server(canned);
  LoopbackConnectProxy proxy;
  EXPECT_EQ(diagnose_connection(target(server.url("/status/404")), proxy.address()),
            answered(404, HttpError, true));
  // One tunnel proves that the request took the proxy. The result alone would not, as a direct
  // request to the same server gets the same 404.
  EXPECT_EQ(proxy.tunnels(), 1);
  EXPECT_EQ(diagnose_connection(target(server.url("/status/200")), proxy.address()),
            answered(200, std::nullopt, true));
}

TEST(DiagnoseConnection, AProxyCurlCannotReadGoesDirectlyButCountsAsUsed) {
  LoopbackHttpsServer server(canned);
  // An unclosed bracket, a scheme that is no proxy type and an empty host. Each request still
  // reaches the server and gets its 200, yet proxy_used stays true because a proxy was configured.
  for (std::string unreadable : {"http://[::1", "ftp://127.0.0.1:1", "http://"}) {
    EXPECT_EQ(diagnose_connection(target(server.url("/status/200")), unreadable),
              answered(200, std::nullopt, true))
        << unreadable;
  }
}

TEST(DiagnoseConnection, AReservedInvalidHostIsNeverLookedUp) {
  EXPECT_EQ(diagnose_connection(target("https://updates.dovex.invalid/latest.json"), std::nullopt),
            failed(DnsResolutionFailed));
  // Host names ignore case and may end in the root's dot, so this spelling must be recognised as
  // the same reserved name.
  EXPECT_EQ(diagnose_connection(target("https://UPDATES.Dovex.INVALID./latest.json"), std::nullopt),
            failed(DnsResolutionFailed));
}

// Several texts match more than one rule, which pins the order. A time-out wins over a certificate
// text, and the Status and Body phases win over "ssl" or "tls" in theirs. TLS words come next, in
// any letter case, then name lookup before the proxy. A proxy is blamed only when the text also
// tells of a refusal or reset: "proxy said no" in the Connect phase is a plain ConnectionRefused.
// What is left in the Other phase is a NetworkError; "verify" without "certificate" does not make
// it a TLS failure.
TEST(ClassifyNetworkError, RulesInTheirOrder) {
  const struct {
    HttpFailure failure;
    DiagnosisErrorCode expected;
  } cases[] = {
      {{true, FailurePhase::Connect, "SSL certificate problem"}, ConnectionTimeout},
      {{true, FailurePhase::Other, "Timeout was reached"}, ConnectionTimeout},
      {{false, FailurePhase::Connect, "SSL peer certificate was not OK"}, TlsHandshakeFailed},
      {{false, FailurePhase::Connect, "unable to verify the first certificate"},
       TlsHandshakeFailed},
      {{false, FailurePhase::Connect, "Could not resolve host: x; proxy refused"},
       DnsResolutionFailed},
      {{false, FailurePhase::Connect, "getaddrinfo failed"}, DnsResolutionFailed},
      {{false, FailurePhase::Connect, "no such host"}, DnsResolutionFailed},
      {{false, FailurePhase::Connect,
        "Couldn't connect to server; Connection refused; the connection to the proxy p failed"},
       ProxyConnectionRefused},
      {{false, FailurePhase::Connect, "Connection reset by peer at the Proxy"},
       ProxyConnectionRefused},
      {{false, FailurePhase::Connect, "Couldn't connect to server; Connection refused"},
       ConnectionRefused},
      {{false, FailurePhase::Connect, "Network is unreachable"}, ConnectionRefused},
      {{false, FailurePhase::Connect, "proxy said no"}, ConnectionRefused},
      {{false, FailurePhase::Status, "HTTP response code said error; ssl"}, HttpError},
      {{false, FailurePhase::Body, "Transferred a partial file; tls"}, InvalidResponse},
      {{false, FailurePhase::Other, "Number of redirects hit maximum amount"}, NetworkError},
      {{false, FailurePhase::Other, "redirect to an SSL address refused"}, TlsHandshakeFailed},
      {{false, FailurePhase::Other, "bad Certificate chain"}, TlsHandshakeFailed},
      {{false, FailurePhase::Other, "could not verify trust"}, NetworkError},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_network_error(c.failure), c.expected) << c.failure.text;
  }
}

TEST(SerializeConnectionDiagnosis, CompactInTheRecordsOrder) {
  // Compared as text, not as parsed JSON, so the key order and the missing spaces count too. An
  // absent status or code is written as null, not left out.
  EXPECT_EQ(serialize_connection_diagnosis(answered(404, HttpError, true)),
            R"({"proxy_used":true,"tls_ok":true,"http_status":404,"error_code":"HttpError"})");
  EXPECT_EQ(
      serialize_connection_diagnosis(failed(ConnectionTimeout)),
      R"({"proxy_used":false,"tls_ok":false,"http_status":null,"error_code":"ConnectionTimeout"})");
  EXPECT_EQ(serialize_connection_diagnosis(answered(200, std::nullopt)),
            R"({"proxy_used":false,"tls_ok":true,"http_status":200,"error_code":null})");
}

}  // namespace
}  // namespace dovex::shell
