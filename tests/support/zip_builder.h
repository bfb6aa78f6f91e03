#pragma once
// Builds ZIP archives byte by byte for the tests, including the damaged and
// unusual ones no ordinary tool writes, and small file helpers around them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvanta::testing {

inline constexpr unsigned hostDos = 0;
inline constexpr unsigned hostUnix = 3;
inline constexpr unsigned hostNtfs = 10;

struct zipBuildEntry {
  std::string name{};
  std::string data{};
  std::uint16_t method = 8;  // 8 deflates data; any other number stores it as is
  unsigned hostSystem = hostUnix;
  std::uint32_t externalAttributes = 0100644u << 16;  // a regular Unix file
  std::uint16_t flags = 0x0800;                        // UTF-8 name
  std::optional<std::uint32_t> crc{};                   // instead of the real CRC-32
  std::optional<std::uint64_t> uncompressedSize{};      // instead of the real size
  bool dataDescriptor = false;                          // sizes and CRC after the data, zero in the local header
  bool raw = false;                                     // data goes in as is, whatever the method says
};

struct zipBuildOptions {
  bool zip64 = false;      // ZIP64 extra fields in both headers, ZIP64 end record and locator
  std::string before{};    // bytes before the archive (a stub program)
  std::string after{};     // bytes after it
  std::string comment{};    // archive comment
};

std::string buildZip(const std::vector<zipBuildEntry>& entries, const zipBuildOptions& options = {});

// Raw deflate (no zlib header), as inside a ZIP entry.
std::string deflateRaw(std::string_view data);

// File helpers for UTF-8 paths, working on Windows too.
void writeBinaryFile(const std::string& path, std::string_view bytes);
std::optional<std::string> readBinaryFile(const std::string& path);
bool folderExists(const std::string& path);
bool pathExists(const std::string& path);
// Names in a folder, sorted; "" for a folder that is missing.
std::vector<std::string> folderNames(const std::string& path);

// A fresh folder below the system's temp folder, removed with all it holds
// on destruction. Its path is absolute, in native form, UTF-8.
class scratchFolder {
 public:
  scratchFolder();
  ~scratchFolder();
  scratchFolder(const scratchFolder&) = delete;
  scratchFolder& operator=(const scratchFolder&) = delete;
  const std::string& path() const { return path_; }
  // path() + native separator + relative (whose '/' become native separators)
  std::string at(std::string_view relative) const;

 private:
  std::string path_;
};

}  // namespace korvanta::testing
