#pragma once

// The connection diagnosis: one GET of the update manifest endpoint through
// the proxy the update check would use, condensed into a small report so the
// page can say why updates cannot be reached. Never fails: every outcome is a
// report.

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "updater/http_client.hpp"

namespace dovex::shell {

enum class DiagnosisErrorCode {
  TlsHandshakeFailed,
  ConnectionTimeout,
  DnsResolutionFailed,
  ProxyConnectionRefused,
  ConnectionRefused,
  HttpError,
  InvalidResponse,
  NetworkError,
};

std::string_view diagnosis_error_name(DiagnosisErrorCode code);

struct ConnectionDiagnosis {
  bool proxy_used = false;
  bool tls_ok = false;
  std::optional<std::uint16_t> http_status;
  std::optional<DiagnosisErrorCode> error_code;

  bool operator==(const ConnectionDiagnosis&) const = default;
};

inline constexpr std::string_view kUpdaterUserAgent = "Dovex-Updater/1.0";

struct DiagnosisTarget {
  std::string url;
  std::string ca_file;  // empty: the system's store
  std::chrono::milliseconds timeout{30000};
  std::stop_token stop;  // asked for: the probe ends at once, as a network error
};

// Maps a failed request to its code, the first matching rule deciding.
DiagnosisErrorCode classify_network_error(const platform::HttpFailure& failure);

// The report as compact JSON, keys in the record's order.
nlohmann::ordered_json to_json(const ConnectionDiagnosis& diagnosis);
std::string serialize_connection_diagnosis(const ConnectionDiagnosis& diagnosis);

// Probes the target through the proxy, when one was resolved (an address
// curl cannot read goes as none, `proxy_used` staying true).
ConnectionDiagnosis diagnose_connection(const DiagnosisTarget& target,
                                        const std::optional<std::string>& proxy);

// The command's body: the configured endpoint, its proxy resolved first.
// Blocking: call it from a worker.
ConnectionDiagnosis diagnose_update_connection(std::stop_token stop = {});

}  // namespace dovex::shell
