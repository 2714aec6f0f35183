// lang/chunk_memory.h: raw memory for pool chunks; large chunks are mapped with huge pages.
#pragma once

#include <cstddef>
#include <memory>

namespace zup {

// An uninitialised block of bytes, owned. A block of kHugeBytes or more is mapped from the system
// with a request for huge pages: a large script fills tens of megabytes, and on virtual machines
// the first touch of every 4 KiB page costs several microseconds, which would otherwise take a
// large share of the compile time. Smaller blocks come from the ordinary heap. The memory is
// aligned for any object type (a page or __STDCPP_DEFAULT_NEW_ALIGNMENT__).
class ChunkMemory {
 public:
  static constexpr size_t kHugeBytes = size_t{2} << 20;  // one huge page on x86-64

  explicit ChunkMemory(size_t bytes);

  std::byte* data() const { return mapped_ ? mapped_.get() : heap_.get(); }

 private:
  struct Unmap {
    size_t bytes;  // the length of the mapping
    void operator()(std::byte* data) const;
  };

  std::unique_ptr<std::byte, Unmap> mapped_;  // a mapping, or none
  std::unique_ptr<std::byte[]> heap_;         // used when there is no mapping
};

}  // namespace zup
