/*
 * POSIX side of the test server client: a blocking loopback exchange bounded by one overall
 * deadline, the fixture state file path, a private server started with posix_spawnp, and trust
 * through SSL_CERT_FILE. The private server's process and temporary folder live in a
 * function-local static whose destructor, at process exit, sends SIGTERM, waits for the process
 * and removes the folder.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "tests/support/test_server_platform.h"

// Passed to posix_spawnp, so the server inherits this process's environment.
extern char** environ;

namespace korvanta::testing::detail {

namespace {

class socketHandle {
 public:
  explicit socketHandle(int fd) : fd_(fd) {}
  ~socketHandle() {
    // Negative descriptors, which socket returns on failure, are not closed.
    if (fd_ >= 0) ::close(fd_);
  }
  socketHandle(const socketHandle&) = delete;
  socketHandle& operator=(const socketHandle&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Waits for the socket within the time left; false on time-out.
bool waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // Each wait gets only what is left of the one deadline, so timeout bounds the whole exchange,
  // not each step.
  if (left.count() <= 0) return false;
  pollfd p{fd, events, 0};
  // A poll error (-1) gives false just like a time-out, and the caller then reports a time-out.
  return ::poll(&p, 1, static_cast<int>(left.count())) > 0;
}

// The server this process started for itself, ended with the process.
struct privateServer {
  pid_t pid = 0;
  std::filesystem::path dir;
  ~privateServer() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

}  // namespace

error loopbackExchange(int port, const std::string& request, std::string& response,
                       std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // SOCK_CLOEXEC keeps this socket out of any process spawned later.
  socketHandle s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (s.get() < 0) return std::string("socket: ") + std::strerror(errno);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return "connect 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
  std::size_t sent = 0;
  while (sent < request.size()) {
    if (!waitFor(s.get(), POLLOUT, deadline)) return std::string("control request timed out");
    // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE;
    // partial sends repeat as sent advances.
    const ssize_t n = ::send(s.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0) return std::string("send: ") + std::strerror(errno);
    sent += static_cast<std::size_t>(n);
  }
  response.clear();
  char buf[65536];
  for (;;) {
    if (!waitFor(s.get(), POLLIN, deadline)) return std::string("control reply timed out");
    const ssize_t n = ::recv(s.get(), buf, sizeof buf, 0);
    if (n < 0) return std::string("recv: ") + std::strerror(errno);
    // Only the peer's orderly close ends the reply; std::nullopt is the success value of error.
    if (n == 0) return std::nullopt;
    response.append(buf, static_cast<std::size_t>(n));
  }
}

std::string fixtureStateFile() { return std::string(KORVANTA_BINARY_DIR) + "/test-https/server.txt"; }

error startPrivateServer(std::string& stateFile) {
  // One static server, because locateServer calls this at most once, inside its call_once.
  static privateServer server;
  // mkdtemp fills in the XXXXXX in this array itself, so pattern then holds the created folder's
  // path.
  char pattern[] = "/tmp/korvanta-test-https-XXXXXX";
  if (!::mkdtemp(pattern)) return std::string("mkdtemp: ") + std::strerror(errno);
  server.dir = pattern;
  const std::string script = std::string(KORVANTA_SOURCE_DIR) + "/tests/support/https_test_server.py";
  const std::string state = server.dir / "state";
  const std::string ca = server.dir / "ca";
  const std::string parent = std::to_string(::getpid());
  const char* argv[] = {"python3", script.c_str(), "serve", "--dir", state.c_str(), "--ca-dir", ca.c_str(),
                        "--new-ca", "--parent-pid", parent.c_str(), nullptr};
  // Its output would mix into the test's; a private server stays quiet.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // stdout goes to /dev/null and stderr to server.log in the temporary folder, which the
  // destructor later removes.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const std::string log = server.dir / "server.log";
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT, 0644);
  const int rc = ::posix_spawnp(&server.pid, "python3", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    // pid is cleared so the destructor does not signal a process that was never started.
    server.pid = 0;
    return std::string("python3: ") + std::strerror(rc);
  }
  // The server gets state as its folder, and locateServer polls this server.txt inside it.
  stateFile = state + "/server.txt";
  return std::nullopt;
}

void trustTestCA(const std::string& caFile) { ::setenv("SSL_CERT_FILE", caFile.c_str(), 1); }

}  // namespace korvanta::testing::detail
