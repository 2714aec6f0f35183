// platform/console.cpp: the console text sink: a ZUP_CONSOLE file, the terminal, or standard error.
#include "platform/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace zup {
namespace {

// Owns a file descriptor that this module opened; standard error is used without being owned.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle() { close(); }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  FileHandle(FileHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileHandle& operator=(FileHandle&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
};

struct ConsoleState {
  bool open = false;
  FileHandle owned;  // the ZUP_CONSOLE file or the terminal; not valid when writing to standard error
  int fd = -1;       // where writes go while open
};

ConsoleState& console() {
  static ConsoleState state;
  return state;
}

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text.remove_prefix(static_cast<size_t>(written));
  }
}

FileHandle openConsoleFile() {
  const char* path = std::getenv("ZUP_CONSOLE");
  if (path != nullptr && *path != '\0') {
    FileHandle file(::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644));
    if (file.valid()) return file;
  }
  return FileHandle(::open("/dev/tty", O_WRONLY | O_CLOEXEC | O_NOCTTY));
}

}  // namespace

// The ZUP_CONSOLE file when it is set and can be opened, else the controlling terminal, else standard error.
void vyxCreateConsole(std::string_view title) {
  ConsoleState& s = console();
  if (s.open) return;
  s.owned = openConsoleFile();
  s.fd = s.owned.valid() ? s.owned.get() : STDERR_FILENO;
  s.open = true;
  std::string line(title);
  line += '\n';
  writeAll(s.fd, line);
}

bool vyxConsoleIsOpen() { return console().open; }

void vyxConsoleWrite(std::string_view text) {
  const ConsoleState& s = console();
  if (s.open) writeAll(s.fd, text);
}

void resetConsole() { console() = ConsoleState{}; }

}  // namespace zup
