// lang/reserved_memory.cpp: reserving address space without access, then opening it piece by piece.
#include "lang/reserved_memory.h"

#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <utility>

#include "lang/chunk_memory.h"

namespace zup {

namespace {

constexpr size_t kFirstPieceBytes = size_t{16} << 10;  // a small program stays small
constexpr size_t kMaxPieceBytes = 2 * ChunkMemory::kHugeBytes;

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
    void* range = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (range == MAP_FAILED) continue;
    data_ = static_cast<std::byte*>(range);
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
  const size_t rounded = (bytes + kFirstPieceBytes - 1) / kFirstPieceBytes * kFirstPieceBytes;  // whole pages
  const size_t wanted = std::min(std::max(rounded, committed_ + piece), reserved_);
  if (wanted < bytes) return false;
  const size_t length = wanted - committed_;
  if (mprotect(data_ + committed_, length, PROT_READ | PROT_WRITE) != 0) return false;
#ifdef MADV_HUGEPAGE
  if (length >= ChunkMemory::kHugeBytes) madvise(data_ + committed_, length, MADV_HUGEPAGE);  // advice only
#endif
  committed_ = wanted;
  return true;
}

void ReservedMemory::release() {
  if (data_) munmap(data_, reserved_);
  data_ = nullptr;
  reserved_ = committed_ = 0;
}

}  // namespace zup
