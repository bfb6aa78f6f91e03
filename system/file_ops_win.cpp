/*
 * Windows side of the file operations: systemPath turns each cleaned path into the wide form the
 * system calls take. Each error code becomes the system's message with its full stop trimmed.
 * Folder creation and inspection test for a reparse point before the folder bit, and inspection
 * also treats a file whose name leads elsewhere as a link. readOnlyFile and outputFile keep a
 * HANDLE in handle_, with -1 as INVALID_HANDLE_VALUE. readArchiveAt and writeAll split work into
 * chunks of at most 1 GiB, because ReadFile and WriteFile take a DWORD count.
 */
#include <windows.h>

#include "core/texts.h"
#include "system/file_ops.h"
#include "system/system_message.h"
#include "system/system_path.h"
#include "system/win_path.h"

namespace korvanta {
namespace {

// The system's own text for a Win32 error, in the user's language, without
// its closing full stop: it ends a sentence of ours.
std::string systemText(DWORD code) {
  std::string text = systemMessage(code);
  while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
  // Used when the system has no text for the code.
  if (text.empty()) return windowsErrorText(code);
  return text;
}

}  // namespace

folderResult makeOneFolder(const std::string& windowsPath, std::string& failure) {
  const std::wstring path = systemPath(windowsPath);
  if (CreateDirectoryW(path.c_str(), nullptr)) return folderResult::made;
  const DWORD err = GetLastError();
  // failure is filled before the outcome is known; createFolders reads it only after parentMissing
  // or failed.
  failure = folderNotCreatedText(windowsPath, systemText(err));
  // Either code means a parent is missing, so createFolders steps up one level.
  if (err == ERROR_PATH_NOT_FOUND || err == ERROR_FILE_NOT_FOUND) return folderResult::parentMissing;
  if (err == ERROR_ALREADY_EXISTS) {
    // The attributes of the name itself: a junction or a link to a folder
    // shows FILE_ATTRIBUTE_REPARSE_POINT here (under Wine too, for a host
    // link to a folder).
    const DWORD attrs = GetFileAttributesW(path.c_str());
    // Tested before the folder bit because a junction or a link to a folder also carries
    // FILE_ATTRIBUTE_DIRECTORY and would otherwise pass as an existing folder.
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return folderResult::link;
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) return folderResult::exists;
  }
  // A file at the name, attributes that cannot be read, or any other error ends as failed.
  return folderResult::failed;
}

error inspectNode(const std::string& windowsPath, nodeKind& kind) {
  const std::wstring path = systemPath(windowsPath);
  const DWORD attrs = GetFileAttributesW(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) {
      kind = nodeKind::missing;
      return {};
    }
    return quotedPath(windowsPath) + ": " + systemText(err);
  }
  // Reparse point first for the same reason as in makeOneFolder: a link to a folder also has the
  // folder bit.
  kind = (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? nodeKind::link
         : (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0  ? nodeKind::folder
                                                     : nodeKind::file;
  // Removing a name that leads elsewhere would, under Wine, remove what it
  // leads to.
  if (kind == nodeKind::file && nameLeadsElsewhere(path)) kind = nodeKind::link;
  return {};
}

error removeFile(const std::string& windowsPath) {
  // DeleteFileW removes a link itself, never what it leads to.
  if (DeleteFileW(systemPath(windowsPath).c_str())) return {};
  const DWORD err = GetLastError();
  // Only ERROR_FILE_NOT_FOUND counts as removed; a missing parent (ERROR_PATH_NOT_FOUND) is
  // reported.
  if (err == ERROR_FILE_NOT_FOUND) return {};
  return fileNotReplacedText(windowsPath, systemText(err));
}

std::string displayPath(const std::string& windowsPath) { return windowsPath; }

error readOnlyFile::open(const std::string& path) {
  close();
  // The archive path arrives as the user gave it, so it is cleaned into Windows form before
  // systemPath.
  const std::wstring wide = systemPath(cleanWindowsPath(path));
  // FILE_SHARE_READ lets other handles read but not write or delete while the archive is open.
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return archiveNotOpenedText(path, systemText(GetLastError()));
  }
  handle_ = reinterpret_cast<std::intptr_t>(h);
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(h, &size)) {
    const DWORD err = GetLastError();
    close();
    return archiveNotReadText(systemText(err));
  }
  size_ = static_cast<std::uint64_t>(size.QuadPart);
  return {};
}

error readArchiveAt(std::intptr_t handle, std::uint64_t offset, void* buf, std::size_t len) {
  auto* out = static_cast<char*>(buf);
  while (len > 0) {
    // Each chunk carries its own offset in the OVERLAPPED, so ReadFile reads there whatever the
    // file position is.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    // 1u << 30 is 1 GiB, so a 3 GiB request takes three calls.
    const DWORD want = len > (1u << 30) ? (1u << 30) : static_cast<DWORD>(len);
    DWORD got = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(handle), out, want, &got, &at)) {
      const DWORD err = GetLastError();
      // ERROR_HANDLE_EOF means the offset lies at or past the end of the file.
      if (err == ERROR_HANDLE_EOF) return std::string(archiveEndsEarlyText);
      return archiveNotReadText(systemText(err));
    }
    if (got == 0) return std::string(archiveEndsEarlyText);
    out += got;
    len -= got;
    offset += got;
  }
  return {};
}

error readOnlyFile::readAt(std::uint64_t offset, void* buf, std::size_t len) {
  return readArchiveAt(handle_, offset, buf, len);
}

void readOnlyFile::close() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
  size_ = 0;
}

error outputFile::create(const std::string& windowsPath) {
  close();
  shownPath_ = windowsPath;
  const std::wstring wide = systemPath(windowsPath);
  // CREATE_NEW: never an existing file, never through a link at the name.
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return fileNotCreatedText(shownPath_, systemText(GetLastError()));
  }
  handle_ = reinterpret_cast<std::intptr_t>(h);
  return {};
}

error writeAll(std::intptr_t handle, const std::string& shownPath, const char* data, std::size_t len) {
  while (len > 0) {
    // Chunks of at most 1 GiB, as in readArchiveAt.
    const DWORD want = len > (1u << 30) ? (1u << 30) : static_cast<DWORD>(len);
    DWORD written = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(handle), data, want, &written, nullptr)) {
      return fileNotWrittenText(shownPath, systemText(GetLastError()));
    }
    // A successful write of zero bytes would repeat forever, so it ends the loop as a failure
    // without system text.
    if (written == 0) return fileNotWrittenText(shownPath);
    data += written;
    len -= written;
  }
  return {};
}

error outputFile::write(const char* data, std::size_t len) { return writeAll(handle_, shownPath_, data, len); }

void outputFile::close() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

}  // namespace korvanta
