#pragma once
// What the program sends the Korvanta service and relies on in return.
#include <cstdint>
#include <string>

namespace korvanta {

inline constexpr const char* pairStartPath = "/api/public/connector-pair/start";
inline constexpr const char* pairClaimPath = "/api/public/connector-pair/claim";
inline constexpr const char* payloadPath = "/connector/windows/payload";
inline constexpr const char* completionPath = "/?setup=complete";
inline constexpr const char* sqlHelpPath = "/sql-hilfe";

// Reply of pairStartPath. A missing member leaves its field empty or false.
struct pairStartResponse {
  bool Ok = false;              // "ok"
  std::string PairToken;        // "pairToken"
  std::string DeviceSecret;     // "deviceSecret"
  std::string VerificationURL;  // "verificationUrl"
  std::string Error;            // "error"
};

// Reply of pairClaimPath.
struct pairClaimResponse {
  bool Ok = false;            // "ok"
  std::string Status;         // "status"
  std::string ConnectorKey;   // "connectorKey"
  std::string SyncURL;        // "syncUrl"
  std::string CompanyName;    // "companyName"
  std::int64_t OrgID = 0;     // "orgId"
  std::string Error;          // "error"
};

}  // namespace korvanta
