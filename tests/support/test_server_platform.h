#pragma once
// Platform parts of the test server client (test_server_posix.cpp,
// test_server_win.cpp).
#include <chrono>
#include <string>

#include "core/error.h"

namespace korvanta::testing::detail {

// Sends request to 127.0.0.1:port and reads until the peer closes.
error loopbackExchange(int port, const std::string& request, std::string& response,
                       std::chrono::milliseconds timeout);

// The fixture server's state file, in a form this platform's files open.
std::string fixtureStateFile();

// Starts a server for this process alone and gives its state file; fails
// where that is not possible (under Wine).
error startPrivateServer(std::string& stateFile);

// Makes the backend trust the CA whose PEM file the server names.
void trustTestCA(const std::string& caFile);

}  // namespace korvanta::testing::detail
