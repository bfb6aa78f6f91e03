// powershell_demo.exe: what the demo and the whole-flow tests put at
// C:\windows\system32\WindowsPowerShell\v1.0\powershell.exe, in place of
// Wine's stub there, which does nothing. It does what the sample
// setup-gui.ps1 checks: the configuration named by -ConfigPath holds the ten
// members, and the SQL server answers on its TCP port. German messages, exit 0
// only when all holds. It never prints the password or the connector key.
// With KORVANTA_DEMO_SELF set, it first writes its own program file's path
// there, so that a test can tell which powershell.exe ran.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

std::string narrow(const std::wstring& w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

void say(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputs("\n", stdout);  // text mode: the C run-time writes CR LF, as PowerShell does
  std::fflush(stdout);
}

// The configuration is one flat object of texts; this reads exactly that.
bool parseFlatObject(const std::string& s, std::map<std::string, std::string>& out) {
  std::size_t i = 0;
  const auto ws = [&] {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
  };
  const auto str = [&](std::string& v) {
    if (i >= s.size() || s[i] != '"') return false;
    ++i;
    while (i < s.size() && s[i] != '"') {
      if (s[i] == '\\') {
        if (++i >= s.size()) return false;
        const char e = s[i];
        if (e == 'u') {
          if (i + 4 >= s.size()) return false;
          const unsigned cp = static_cast<unsigned>(std::stoul(s.substr(i + 1, 4), nullptr, 16));
          if (cp < 0x80) {
            v += static_cast<char>(cp);
          } else if (cp < 0x800) {
            v += static_cast<char>(0xC0 | (cp >> 6));
            v += static_cast<char>(0x80 | (cp & 0x3F));
          } else {
            v += static_cast<char>(0xE0 | (cp >> 12));
            v += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            v += static_cast<char>(0x80 | (cp & 0x3F));
          }
          i += 4;
        } else {
          v += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e == 'b' ? '\b' : e == 'f' ? '\f' : e;
        }
        ++i;
      } else {
        v += s[i++];
      }
    }
    if (i >= s.size()) return false;
    ++i;
    return true;
  };
  ws();
  if (i >= s.size() || s[i++] != '{') return false;
  ws();
  if (i < s.size() && s[i] == '}') return true;
  for (;;) {
    std::string k, v;
    ws();
    if (!str(k)) return false;
    ws();
    if (i >= s.size() || s[i++] != ':') return false;
    ws();
    if (!str(v)) return false;
    out[k] = v;
    ws();
    if (i < s.size() && s[i] == ',') {
      ++i;
      continue;
    }
    if (i < s.size() && s[i] == '}') return true;
    return false;
  }
}

bool tcpReachable(const std::string& host, const std::string& port) {
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return false;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  bool ok = false;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &res) == 0) {
    for (addrinfo* a = res; a && !ok; a = a->ai_next) {
      SOCKET s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
      if (s == INVALID_SOCKET) continue;
      DWORD ms = 5000;
      setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
      ok = connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0;
      closesocket(s);
    }
    freeaddrinfo(res);
  }
  WSACleanup();
  return ok;
}

}  // namespace

int main() {
  wchar_t record[MAX_PATH * 4] = {};
  if (GetEnvironmentVariableW(L"KORVANTA_DEMO_SELF", record, MAX_PATH * 4) > 0) {
    wchar_t self[MAX_PATH * 4] = {};
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
    const std::string path = narrow(std::wstring(self, n));
    if (FILE* f = _wfopen(record, L"wb")) {
      std::fwrite(path.data(), 1, path.size(), f);
      std::fclose(f);
    }
  }
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::wstring configPath;
  for (int i = 1; argv && i + 1 < argc; ++i)
    if (std::wstring(argv[i]) == L"-ConfigPath") configPath = argv[i + 1];
  if (configPath.empty()) {
    say("Fehler: -ConfigPath fehlt.");
    return 2;
  }
  std::ifstream in(configPath.c_str(), std::ios::binary);  // UTF-16 path (mingw's wide overload)
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::map<std::string, std::string> config;
  if (!in.good() && text.empty()) {
    say("Fehler: Konfiguration " + narrow(configPath) + " ist nicht lesbar.");
    return 3;
  }
  if (!parseFlatObject(text, config)) {
    say("Fehler: Konfiguration ist kein gültiges JSON.");
    return 3;
  }
  const char* keys[] = {"connectorKey", "database", "instance", "orgId", "password",
                        "port", "profitBase", "server", "syncUrl", "user"};
  for (const char* k : keys) {
    if (!config.count(k)) {
      say(std::string("Fehler: In der Konfiguration fehlt \"") + k + "\".");
      return 4;
    }
  }
  if (config["connectorKey"].empty() || config["user"].empty()) {
    say("Fehler: Connector-Schlüssel oder SQL-Benutzer ist leer.");
    return 4;
  }
  // A slow first sync, for measuring that the window stays responsive.
  wchar_t delay[32] = {};
  if (GetEnvironmentVariableW(L"KORVANTA_DEMO_SCRIPT_SECONDS", delay, 32) > 0) Sleep(1000 * _wtoi(delay));
  const std::string port = config["port"].empty() ? "1433" : config["port"];
  say("Prüfe SQL Server " + config["server"] + ":" + port + " ...");
  if (!tcpReachable(config["server"], port)) {
    say("SQL Server " + config["server"] + ":" + port + " ist nicht erreichbar.");
    say("Prüfe Servername, Instanz und Port.");
    return 5;
  }
  say("SQL Server erreichbar. Datenbank: " + config["database"] + ", Benutzer: " + config["user"] + ".");
  say("Erster Sync abgeschlossen.");
  return 0;
}
