// platform/files.h: opening and reading a whole file without exceptions, and output files written in whole pieces that say when they fail.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zup {

// Owns a file descriptor and closes it when it goes; -1 holds nothing.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle() { reset(); }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  FileHandle(FileHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileHandle& operator=(FileHandle&& other) noexcept;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up to the caller, which closes it from then on.
  int release() { return std::exchange(fd_, -1); }
  // Closes the descriptor; gives close's error number, 0 when it closed cleanly or held nothing.
  int reset();

 private:
  int fd_ = -1;
};

// A file written in whole pieces (a log message, a journal line): each piece goes out in one
// write, a short write is finished, and a piece that cannot be finished is taken back from a
// regular file, so a reader never finds half of one. The first failure, of a write or of the
// close, is reported on standard error as "<what> <path>: <reason>"; later pieces are still tried.
class OutputFile {
 public:
  enum class Mode { Replace, Append };

  // Opens `path` for writing at its end (created when missing, emptied first with Replace);
  // `what` begins the failure report, e.g. "zup: cannot write the log". False when it cannot be
  // opened (nothing is reported).
  bool open(const std::string& path, Mode mode, std::string what);
  // Writes to standard error instead, without owning it; reported under the name "standard error".
  void useStandardError(std::string what);
  bool isOpen() const { return fd_ >= 0; }

  // Writes `text` whole; false when it could not.
  bool write(std::string_view text);
  // Closes the file (a failed close is a failure too); later writes do nothing.
  void close();
  // True once a write or the close has failed.
  bool failed() const { return failed_; }

 private:
  void takeBack(size_t written);
  void fail(int error);

  FileHandle owned_;
  int fd_ = -1;
  std::string path_;
  std::string what_;
  bool failed_ = false;
};

// A file opened for reading, and its size when it is a regular file (none for a pipe or device).
struct ReadableFile {
  FileHandle file;
  std::optional<size_t> regularBytes;
};

// Opens `name` for reading; nothing when it cannot be opened or is a directory.
std::optional<ReadableFile> openForReading(const std::string& name);

// The whole of the file `name`, or nothing when it cannot be opened or read: a directory, a file
// without read permission, or one whose read fails part-way (a device that gives an I/O error).
std::optional<std::string> readWholeFile(const std::string& name);

}  // namespace zup
