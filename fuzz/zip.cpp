// The ZIP reader and the path rules on hostile bytes: they must never crash,
// never loop, never give more data than an entry declares, and never accept a
// path that leads out of the destination.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "system/win_path.h"
#include "archive/zip_reader.h"

namespace {

// Bounds the work per input: deflate expands a thousandfold, and many
// directory entries may point at the same data.
constexpr std::uint64_t outputBudget = 32u << 20;

void checkPath(const std::string& dest, const std::string& prefix, const korvanta::zipEntry& entry) {
  const std::string target = korvanta::joinWindowsPath(dest, entry.name);
  if (korvanta::cleanWindowsPath(target) != target) __builtin_trap();
  const bool folder = korvanta::isFolderEntry(entry);
  if (!korvanta::isContained(prefix, folder ? target + '\\' : target)) return;
  // Accepted: no element of two dots, no separator but single backslashes.
  const std::string rest = target.substr(dest.size());
  if (rest.find("\\..\\") != std::string::npos || rest.find('/') != std::string::npos) __builtin_trap();
  if (rest.size() >= 3 && rest.compare(rest.size() - 3, 3, "\\..") == 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  korvanta::zipReader reader;
  if (reader.open(std::make_unique<korvanta::memoryZipSource>(bytes))) return 0;

  const std::string dest = "C:\\ProgramData\\Korvanta\\Connector";
  const std::string prefix = korvanta::containmentPrefix(dest);
  korvanta::zipDataStream stream;
  char buf[16384];
  std::uint64_t budget = outputBudget;
  korvanta::zipEntry entry;
  for (;;) {
    bool done = false;
    if (reader.nextEntry(entry, done) || done) break;
    checkPath(dest, prefix, entry);
    if (stream.open(reader, entry)) continue;
    std::uint64_t total = 0;
    for (;;) {
      std::size_t got = 0;
      if (stream.read(buf, sizeof buf, got) || got == 0) break;
      total += got;
      if (total > entry.uncompressedSize) __builtin_trap();
      if (got > budget) return 0;
      budget -= got;
    }
    stream.close();
  }
  return 0;
}
