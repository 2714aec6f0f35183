// lang/source_text.h: the one copy of a script, read from its file a block at a time as the lexer needs it.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace zup {

// The bytes of one script in memory that never moves, so that token texts may view it for the
// life of the program. A script read from a file arrives a block at a time, each block read only
// when the lexer has used up the last one: a NUL (which ends the input like its end), the first
// compile error or the end of a device's input ends the reading, and nothing after it is read.
// Address space is reserved up front for the largest size the input may reach (a regular file's
// size, or kStreamBytes for a pipe or device, less when the process's address space is limited)
// and memory is taken from the system a block at a time. Memory the system refuses goes to the process's new-handler, as for any allocation.
class SourceText {
 public:
  static constexpr size_t kBlockBytes = size_t{64} << 10;
  static constexpr size_t kStreamBytes = size_t{4} << 30;  // the most a pipe or device may give
  static constexpr size_t kLeastStreamBytes = size_t{16} << 20;  // ... under a tight address-space limit

  SourceText() = default;
  // A copy of [text], whole from the start (up to its first NUL).
  explicit SourceText(std::string_view text);
  // Reads from [fd], which it takes over and closes when the input ends. [fileBytes] is the size
  // of a regular file, none for a pipe or a device.
  SourceText(int fd, std::optional<size_t> fileBytes);
  SourceText(SourceText&& other) noexcept { *this = std::move(other); }
  SourceText& operator=(SourceText&& other) noexcept;
  SourceText(const SourceText&) = delete;
  SourceText& operator=(const SourceText&) = delete;
  ~SourceText();

  // The bytes read so far, up to the first NUL.
  std::string_view text() const { return {base_, size_}; }

  // Reads the next block. False when no byte came: the input has ended, or reading failed.
  bool more();

  // True once a read has failed, or the input outgrew the room reserved for it; no more is read.
  bool failed() const { return failed_; }

 private:
  bool tryReserve(size_t bytes);  // false when the system has no such room
  void reserve(size_t bytes);     // tries until the new-handler gives up
  void commit(size_t bytes);  // makes the first [bytes] of the reservation writable
  void endInput();            // closes the descriptor; nothing more is read
  void release();

  char* base_ = nullptr;
  size_t reserved_ = 0;   // bytes of address space at base_
  size_t committed_ = 0;  // bytes at base_ that may be written
  size_t size_ = 0;       // bytes read, up to the first NUL
  int fd_ = -1;           // -1 once the input has ended (or for a text given whole)
  bool failed_ = false;
};

}  // namespace zup
