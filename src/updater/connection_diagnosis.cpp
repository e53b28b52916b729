/*
 * Turns the outcome of one GET into a small report: whether a proxy was resolved, whether TLS
 * held, the status, and an error code. The settings and the proxy are gathered first and the
 * request runs next. A failure is then classified by its timeout flag, its phase and finally words
 * in its text. The word lists are lower case, so the text has to be lowered before it is searched.
 */
#include "updater/connection_diagnosis.hpp"

#include <algorithm>
#include <initializer_list>

#include "updater/update_proxy.hpp"
#include "updater/updater_settings.hpp"

namespace dovex::shell {

namespace {

using platform::FailurePhase;

bool contains_any(const std::string& text, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view word) { return text.find(word) != std::string::npos; });
}

// Changes ASCII letters alone, whatever the locale; bytes of other scripts pass through as they
// are.
std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The order of the rules matters. "could not resolve proxy name" names a proxy but stops at the
// DNS rule, while "connection refused; the connection to the proxy ... failed" passes the first
// two rules and becomes ProxyConnectionRefused.
DiagnosisErrorCode classify_connect_failure(const std::string& text) {
  if (contains_any(text, {"ssl", "tls", "certificate", "handshake", "schannel", "cert", "verify",
                          "trust"})) {
    return DiagnosisErrorCode::TlsHandshakeFailed;
  }
  if (contains_any(text, {"dns", "resolve", "getaddrinfo", "no such host"})) {
    return DiagnosisErrorCode::DnsResolutionFailed;
  }
  if (contains_any(text, {"refused", "connection reset"}) && contains_any(text, {"proxy"})) {
    return DiagnosisErrorCode::ProxyConnectionRefused;
  }
  // Also the answer for a connect failure whose text matches none of the rules.
  return DiagnosisErrorCode::ConnectionRefused;
}

}  // namespace

std::string_view diagnosis_error_name(DiagnosisErrorCode code) {
  switch (code) {
    case DiagnosisErrorCode::TlsHandshakeFailed:
      return "TlsHandshakeFailed";
    case DiagnosisErrorCode::ConnectionTimeout:
      return "ConnectionTimeout";
    case DiagnosisErrorCode::DnsResolutionFailed:
      return "DnsResolutionFailed";
    case DiagnosisErrorCode::ProxyConnectionRefused:
      return "ProxyConnectionRefused";
    case DiagnosisErrorCode::ConnectionRefused:
      return "ConnectionRefused";
    case DiagnosisErrorCode::HttpError:
      return "HttpError";
    case DiagnosisErrorCode::InvalidResponse:
      return "InvalidResponse";
    case DiagnosisErrorCode::NetworkError:
      return "NetworkError";
  }
  // Reached only by a value outside the enumerators.
  return "NetworkError";
}

DiagnosisErrorCode classify_network_error(const platform::HttpFailure& failure) {
  const std::string text = lowered(failure.text);
  // Outranks the phase: a connect that ended with the system's ETIMEDOUT has the phase Connect and
  // could otherwise come out as ConnectionRefused.
  if (failure.timed_out) return DiagnosisErrorCode::ConnectionTimeout;
  switch (failure.phase) {
    case FailurePhase::Connect:
      return classify_connect_failure(text);
    case FailurePhase::Status:
      return DiagnosisErrorCode::HttpError;
    case FailurePhase::Body:
      return DiagnosisErrorCode::InvalidResponse;
    case FailurePhase::Other:
      break;
  }
  // Here the phase says nothing, so a shorter word list decides. A cancelled request lands here
  // too and becomes NetworkError.
  return contains_any(text, {"tls", "ssl", "certificate"}) ? DiagnosisErrorCode::TlsHandshakeFailed
                                                           : DiagnosisErrorCode::NetworkError;
}

nlohmann::ordered_json to_json(const ConnectionDiagnosis& diagnosis) {
  nlohmann::ordered_json out;
  out["proxy_used"] = diagnosis.proxy_used;
  out["tls_ok"] = diagnosis.tls_ok;
  // An absent status or code is written as null, so both keys are present in every report.
  out["http_status"] =
      diagnosis.http_status ? nlohmann::ordered_json(*diagnosis.http_status) : nullptr;
  out["error_code"] = diagnosis.error_code
                          ? nlohmann::ordered_json(diagnosis_error_name(*diagnosis.error_code))
                          : nullptr;
  return out;
}

std::string serialize_connection_diagnosis(const ConnectionDiagnosis& diagnosis) {
  return to_json(diagnosis).dump();
}

ConnectionDiagnosis diagnose_connection(const DiagnosisTarget& target,
                                        const std::optional<std::string>& proxy) {
  ConnectionDiagnosis report{.proxy_used = proxy.has_value()};
  platform::HttpRequest request{
      .url = target.url,
      .proxy = proxy && platform::readable_proxy(*proxy) ? proxy : std::nullopt,
      .headers = {{"User-Agent", std::string(kUpdaterUserAgent)}},
      .timeout = target.timeout,
      .max_redirects = 10,
      .ca_file = target.ca_file,
      .stop = target.stop,
  };
  // The head is all the report needs: the body is left unread.
  auto head =
      platform::http_get(request, {.head = [](const platform::HttpHead&) { return false; }});
  // A failure leaves tls_ok false and the status empty; the code alone tells what happened.
  if (!head) {
    report.error_code = classify_network_error(head.error());
    return report;
  }
  // http_get speaks HTTPS only, so a head that arrived proves the handshake succeeded. A 404 thus
  // gives tls_ok true, status 404 and HttpError together.
  report.tls_ok = true;
  report.http_status = static_cast<std::uint16_t>(head->status);
  if (head->status < 200 || head->status > 299) report.error_code = DiagnosisErrorCode::HttpError;
  return report;
}

ConnectionDiagnosis diagnose_update_connection(std::stop_token stop) {
  const config::UpdaterSettings settings = config::updater_settings();
  const auto proxy = resolve_update_proxy(settings.endpoint);
  // The timeout is not set here, so the target's default of 30 seconds applies.
  return diagnose_connection(
      {.url = settings.endpoint, .ca_file = settings.ca_file, .stop = std::move(stop)}, proxy);
}

}  // namespace dovex::shell
