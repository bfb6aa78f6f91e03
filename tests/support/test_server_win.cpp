/*
 * Windows side of the test server client, used under Wine: the same deadline-bounded loopback
 * exchange over Winsock, the fixture state file on drive Z:, and no private server. Winsock is
 * started on the first exchange and cleaned up at process exit.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>

#include "tests/support/test_server_platform.h"

namespace korvanta::testing::detail {

namespace {

class socketHandle {
 public:
  explicit socketHandle(SOCKET s) : s_(s) {}
  ~socketHandle() {
    if (s_ != INVALID_SOCKET) closesocket(s_);
  }
  socketHandle(const socketHandle&) = delete;
  socketHandle& operator=(const socketHandle&) = delete;
  SOCKET get() const { return s_; }

 private:
  SOCKET s_;
};

// ok records whether WSAStartup succeeded, so WSACleanup runs only to balance a successful start.
struct winsock {
  winsock() {
    WSADATA data;
    ok = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~winsock() {
    if (ok) WSACleanup();
  }
  bool ok = false;
};

bool waitFor(SOCKET s, bool write, std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  WSAPOLLFD p{};
  p.fd = s;
  p.events = write ? POLLWRNORM : POLLRDNORM;
  // POLLWRNORM waits for room to send and POLLRDNORM for data or the peer's close; an error result
  // also gives false.
  return WSAPoll(&p, 1, static_cast<INT>(left.count())) > 0;
}

// WSAGetLastError gives the code of the calling thread's last failed Winsock call, so this must be
// called right after that call.
std::string wsaError(const char* what) { return std::string(what) + ": Winsock error " + std::to_string(WSAGetLastError()); }

}  // namespace

error loopbackExchange(int port, const std::string& request, std::string& response,
                       std::chrono::milliseconds timeout) {
  // Static, so Winsock is started on the first call and kept for the whole process; a failed start
  // makes every later exchange fail at once.
  static winsock ws;
  if (!ws.ok) return std::string("WSAStartup failed");
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  socketHandle s(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (s.get() == INVALID_SOCKET) return wsaError("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return wsaError(("connect 127.0.0.1:" + std::to_string(port)).c_str());
  std::size_t sent = 0;
  while (sent < request.size()) {
    if (!waitFor(s.get(), true, deadline)) return std::string("control request timed out");
    // send may take less than it is given, so sent advances until the whole request is out.
    const int n = send(s.get(), request.data() + sent, static_cast<int>(request.size() - sent), 0);
    if (n == SOCKET_ERROR) return wsaError("send");
    sent += static_cast<std::size_t>(n);
  }
  response.clear();
  char buf[65536];
  for (;;) {
    if (!waitFor(s.get(), false, deadline)) return std::string("control reply timed out");
    const int n = recv(s.get(), buf, sizeof buf, 0);
    if (n == SOCKET_ERROR) return wsaError("recv");
    if (n == 0) return std::nullopt;
    response.append(buf, static_cast<std::size_t>(n));
  }
}

// The build folder is a Linux path; Wine shows the Linux root as drive Z:.
std::string fixtureStateFile() {
  // Example: a build folder /b gives "Z:\b\test-https\server.txt", with backslashes throughout.
  std::string path = std::string("Z:") + KORVANTA_BINARY_DIR + "/test-https/server.txt";
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

// Always fails, so locateServer reports the missing fixture file together with these instructions.
error startPrivateServer(std::string&) {
  return std::string(
      "a Windows test cannot start it; run the tests through ctest (fixture httpsTestServer) or start "
      "tests/support/https_test_server.py start --dir <build>/test-https --ca-dir <wineprefix>/korvanta-test-ca "
      "--require-ca");
}

// The Wine prefix trusts the run's CA already (tools/wine-prefix.d/10-test-ca.sh).
void trustTestCA(const std::string&) {}

}  // namespace korvanta::testing::detail
