// lang/reserved_memory.cpp: reserving address space without access, then opening it piece by piece.
#include "lang/reserved_memory.h"

#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <utility>

#include "lang/chunk_memory.h"

namespace zup {

namespace {

constexpr size_t kFirstPieceBytes = size_t{16} << 10;  // a small program stays small
constexpr size_t kHuge = ChunkMemory::kHugeBytes;
constexpr size_t kMaxPieceBytes = 2 * kHuge;

size_t roundUp(size_t value, size_t unit) { return (value + unit - 1) / unit * unit; }

// The largest range to try: under an address-space limit a reservation counts against it, so it
// takes at most a quarter of it and leaves the rest to the heap.
size_t largestRange() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return ReservedMemory::kMaxBytes;
  return std::min<size_t>(ReservedMemory::kMaxBytes, limit.rlim_cur / 4);
}

}  // namespace

ReservedMemory& ReservedMemory::operator=(ReservedMemory&& other) noexcept {
  if (this == &other) return *this;
  release();
  data_ = std::exchange(other.data_, nullptr);
  reserved_ = std::exchange(other.reserved_, 0);
  committed_ = std::exchange(other.committed_, 0);
  return *this;
}

bool ReservedMemory::reserve() {
  for (size_t bytes = largestRange(); bytes >= kMinBytes; bytes /= 2) {
    // Without access the range costs no memory and counts against no commit limit.
    // One huge page more than asked for, so that the range can start on a huge-page boundary.
    const size_t mapped = bytes + kHuge;
    void* range = mmap(nullptr, mapped, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (range == MAP_FAILED) continue;
    auto* start = static_cast<std::byte*>(range);
    const size_t head = roundUp(reinterpret_cast<uintptr_t>(start), kHuge) - reinterpret_cast<uintptr_t>(start);
    if (head > 0) munmap(start, head);
    munmap(start + head + bytes, mapped - head - bytes);
    data_ = start + head;
    reserved_ = bytes;
    return true;
  }
  return false;
}

bool ReservedMemory::commit(size_t bytes) {
  if (bytes <= committed_) return true;
  if (!data_ && !reserve()) return false;
  // Pieces grow sixteenfold up to the largest, as the chunks of a StablePool do.
  const size_t piece = std::clamp(committed_ * 16, kFirstPieceBytes, kMaxPieceBytes);
  size_t wanted = std::max(roundUp(bytes, kFirstPieceBytes), committed_ + piece);  // whole pages
  // A large piece ends on a huge-page boundary, so that every huge page in it is whole.
  if (wanted >= kHuge) wanted = roundUp(wanted, kHuge);
  wanted = std::min(wanted, reserved_);
  if (wanted < bytes) return false;
  const size_t length = wanted - committed_;
  if (mprotect(data_ + committed_, length, PROT_READ | PROT_WRITE) != 0) return false;
#ifdef MADV_HUGEPAGE
  if (length >= kHuge) madvise(data_ + committed_, length, MADV_HUGEPAGE);  // advice only
#endif
  committed_ = wanted;
  return true;
}

void outOfMemory() {
  const std::new_handler handler = std::get_new_handler();
  if (!handler) throw std::bad_alloc();
  handler();
}

void ReservedMemory::release() {
  if (data_) munmap(data_, reserved_);
  data_ = nullptr;
  reserved_ = committed_ = 0;
}

}  // namespace zup
