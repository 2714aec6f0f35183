// lang/reserved_memory.h: one contiguous range of address space, committed as it fills.
#pragma once

#include <cstddef>

namespace zup {

// A range of address space that never moves, so that what lives in it can refer to its
// neighbours by 32-bit offsets. The range is reserved at the first commit (the largest of
// kMaxBytes, kMaxBytes / 2, ... down to kMinBytes that the system grants: under a memory checker
// or an address-space limit there is less) and made usable piece by piece, so only what is used
// costs memory. Large pieces get huge-page advice, as ChunkMemory does.
class ReservedMemory {
 public:
  static constexpr size_t kMaxBytes = size_t{64} << 30;
  static constexpr size_t kMinBytes = size_t{16} << 10;

  ReservedMemory() = default;
  ReservedMemory(const ReservedMemory&) = delete;
  ReservedMemory& operator=(const ReservedMemory&) = delete;
  ReservedMemory(ReservedMemory&& other) noexcept { *this = static_cast<ReservedMemory&&>(other); }
  ReservedMemory& operator=(ReservedMemory&& other) noexcept;
  ~ReservedMemory() { release(); }

  std::byte* data() const { return data_; }
  size_t committed() const { return committed_; }

  // Makes at least the first [bytes] usable; false when the range cannot be had or is too small.
  bool commit(size_t bytes);

 private:
  bool reserve();
  void release();

  std::byte* data_ = nullptr;  // none until the first commit
  size_t reserved_ = 0;        // length of the reserved range
  size_t committed_ = 0;       // usable length from data_
};

// The system refused memory: runs the process's new-handler, which may free some (the caller
// then tries again) or end the process; without one, throws std::bad_alloc, as operator new does.
void outOfMemory();

}  // namespace zup
