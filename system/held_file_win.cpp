#include <windows.h>

#include "core/texts.h"
#include "core/utf16.h"
#include "system/file_ops.h"
#include "system/held_file.h"
#include "system/system_message.h"

namespace korvanta {

namespace {
HANDLE native(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }
}  // namespace

error heldFile::create(const std::string& path) {
  close();
  // CREATE_NEW neither opens an existing file nor follows a link at the name.
  // Shared for reading only: no other process may write, rename or delete it
  // while it is held.
  const HANDLE h = CreateFileW(utf8ToWide(path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fileNotCreatedText(path, systemMessage(GetLastError()));
  handle_ = reinterpret_cast<std::intptr_t>(h);
  path_ = path;
  return std::nullopt;
}

error heldFile::write(const char* data, std::size_t len) { return writeAll(handle_, path_, data, len); }

error heldFile::size(std::uint64_t& bytes) const {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(native(handle_), &size)) return fileSizeUnknownText(path_, systemMessage(GetLastError()));
  bytes = static_cast<std::uint64_t>(size.QuadPart);
  return std::nullopt;
}

error heldFile::readAt(std::uint64_t offset, void* buf, std::size_t len) const {
  return readArchiveAt(handle_, offset, buf, len);
}

void heldFile::close() {
  if (handle_ == -1) return;
  CloseHandle(native(handle_));  // delete-on-close removes the file
  handle_ = -1;
}

void removeHeldFileAtExit(const std::string&) {}

}  // namespace korvanta
