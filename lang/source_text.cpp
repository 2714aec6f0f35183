// lang/source_text.cpp: reserving the room for a script, and reading it block by block.
#include "lang/source_text.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "lang/reserved_memory.h"

namespace zup {

namespace {

size_t pageBytes() {
  static const size_t bytes = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return bytes;
}

size_t roundToPages(size_t bytes) {
  const size_t page = pageBytes();
  return (bytes + page - 1) / page * page;
}

}  // namespace

SourceText::SourceText(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  if (text.empty()) return;
  reserve(text.size());
  commit(text.size());
  std::memcpy(base_, text.data(), text.size());
  size_ = text.size();
}

SourceText::SourceText(int fd, std::optional<size_t> fileBytes) : fd_(fd) {
  // A file that grows while it is read may add up to a block before it counts as too large.
  if (fileBytes) {
    reserve(*fileBytes + kBlockBytes);
    return;
  }
  // Under a limit on address space a stream takes what room there is, down to kLeastStreamBytes.
  for (size_t bytes = kStreamBytes; bytes > kLeastStreamBytes; bytes /= 2) {
    if (tryReserve(bytes)) return;
  }
  reserve(kLeastStreamBytes);
}

SourceText& SourceText::operator=(SourceText&& other) noexcept {
  if (this != &other) {
    release();
    base_ = std::exchange(other.base_, nullptr);
    reserved_ = std::exchange(other.reserved_, 0);
    committed_ = std::exchange(other.committed_, 0);
    size_ = std::exchange(other.size_, 0);
    fd_ = std::exchange(other.fd_, -1);
    failed_ = std::exchange(other.failed_, false);
  }
  return *this;
}

SourceText::~SourceText() { release(); }

void SourceText::release() {
  endInput();
  if (base_) munmap(base_, reserved_);
  base_ = nullptr;
}

bool SourceText::tryReserve(size_t bytes) {
  const size_t rounded = roundToPages(std::max<size_t>(bytes, 1));
  void* mapped = mmap(nullptr, rounded, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapped == MAP_FAILED) return false;
  base_ = static_cast<char*>(mapped);
  reserved_ = rounded;
  return true;
}

void SourceText::reserve(size_t bytes) {
  while (!tryReserve(bytes)) outOfMemory();
}

void SourceText::commit(size_t bytes) {
  bytes = std::min(roundToPages(bytes), reserved_);
  if (bytes <= committed_) return;
  while (mprotect(base_ + committed_, bytes - committed_, PROT_READ | PROT_WRITE) != 0) outOfMemory();
  committed_ = bytes;
}

void SourceText::endInput() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

bool SourceText::more() {
  if (fd_ < 0) return false;
  if (size_ == reserved_) {
    // Room for a read that ends the input; a byte more means the input outgrew its reservation.
    failed_ = true;
    endInput();
    return false;
  }
  commit(size_ + kBlockBytes);
  ssize_t got = 0;
  do {
    got = ::read(fd_, base_ + size_, std::min(kBlockBytes, committed_ - size_));
  } while (got < 0 && errno == EINTR);
  if (got <= 0) {
    failed_ = got < 0;
    endInput();
    return false;
  }
  const char* block = base_ + size_;
  const void* nul = std::memchr(block, '\0', static_cast<size_t>(got));
  if (nul) {
    size_ += static_cast<size_t>(static_cast<const char*>(nul) - block);
    endInput();
    return nul != block;
  }
  size_ += static_cast<size_t>(got);
  return true;
}

}  // namespace zup
