// lang/chunk_memory.cpp: mapping large chunks with huge-page advice, small ones from the heap.
#include "lang/chunk_memory.h"

#include <sys/mman.h>

namespace zup {

ChunkMemory::ChunkMemory(size_t bytes) {
  if (bytes >= kHugeBytes) {
    void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped != MAP_FAILED) {
#ifdef MADV_HUGEPAGE
      // Only advice: where the system grants no huge pages, the mapping gets ordinary ones.
      madvise(mapped, bytes, MADV_HUGEPAGE);
#endif
      mapped_ = std::unique_ptr<std::byte, Unmap>(static_cast<std::byte*>(mapped), Unmap{bytes});
      return;
    }
  }
  // Not cleared: the pools construct every element before they use it.
  heap_ = std::make_unique_for_overwrite<std::byte[]>(bytes);
}

void ChunkMemory::Unmap::operator()(std::byte* data) const { munmap(data, bytes); }

}  // namespace zup
