// platform/files.cpp: whole-file reads and whole-piece writes through the descriptor, so that a failure is a value, not an exception.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <utility>

namespace zup {

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

int FileHandle::reset() {
  if (fd_ < 0) return 0;
  const int result = ::close(std::exchange(fd_, -1));
  return result == 0 || errno == EINTR ? 0 : errno;  // after EINTR the descriptor is gone all the same
}

std::optional<ReadableFile> openForReading(const std::string& name) {
  FileHandle file(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return std::nullopt;
  struct stat info = {};
  if (::fstat(file.get(), &info) != 0 || S_ISDIR(info.st_mode)) return std::nullopt;
  std::optional<size_t> regularBytes;
  if (S_ISREG(info.st_mode)) regularBytes = static_cast<size_t>(std::max<off_t>(info.st_size, 0));
  return ReadableFile{std::move(file), regularBytes};
}

std::optional<std::string> readWholeFile(const std::string& name) {
  std::optional<ReadableFile> opened = openForReading(name);
  if (!opened) return std::nullopt;
  std::string text;
  // One allocation for the usual case; the loop still reads to the end whatever the size said.
  if (opened->regularBytes) text.reserve(*opened->regularBytes);
  std::array<char, 1 << 16> chunk;
  for (;;) {
    const ssize_t got = ::read(opened->file.get(), chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return text;
    text.append(chunk.data(), static_cast<size_t>(got));
  }
}


bool OutputFile::open(const std::string& path, Mode mode, std::string what) {
  close();
  const int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | (mode == Mode::Replace ? O_TRUNC : 0);
  FileHandle file(::open(path.c_str(), flags, 0644));
  if (!file.valid()) return false;
  owned_ = std::move(file);
  fd_ = owned_.get();
  path_ = path;
  what_ = std::move(what);
  failed_ = false;
  return true;
}

void OutputFile::useStandardError(std::string what) {
  close();
  fd_ = STDERR_FILENO;
  path_ = "standard error";
  what_ = std::move(what);
  failed_ = false;
}

bool OutputFile::write(std::string_view text) {
  if (fd_ < 0) return false;
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd_, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : ENOSPC;
      takeBack(written);
      fail(error);
      return false;
    }
    written += static_cast<size_t>(n);
  }
  return true;
}

// Every write appends, so the offset is the end of the file and the piece is the last thing in it.
void OutputFile::takeBack(size_t written) {
  if (written == 0) return;
  struct stat info = {};
  if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) return;
  const off_t end = ::lseek(fd_, 0, SEEK_CUR);
  if (end < static_cast<off_t>(written)) return;
  if (::ftruncate(fd_, end - static_cast<off_t>(written)) != 0) {
    // The part stays; the failure is reported all the same.
  }
}

void OutputFile::close() {
  if (fd_ < 0) return;
  fd_ = -1;
  if (const int error = owned_.reset()) fail(error);
}

void OutputFile::fail(int error) {
  if (!failed_) std::cerr << what_ << ' ' << path_ << ": " << std::strerror(error) << std::endl;
  failed_ = true;
}

}  // namespace zup
