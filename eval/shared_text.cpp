// eval/shared_text.cpp: making and filling the blocks of shared texts.
#include "eval/shared_text.h"

#include <ostream>

namespace zup {

void SharedText::assign(std::string_view text) {
  const size_t size = text.size();
  if (block_ && block_->references == 1 && block_->capacity >= size) {
    // std::memmove: [text] may view these very characters (a part of them).
    std::memmove(block_->chars, text.data(), size);
    block_->chars[size] = '\0';
    block_->size = static_cast<uint32_t>(size);
    return;
  }
  if (size == 0) {
    drop();
    return;
  }
  // Room for a little more, so that a slightly longer next text fits as well.
  const size_t capacity = size < 16 ? 15 : size;
  auto* block = static_cast<Block*>(::operator new(offsetof(Block, chars) + capacity + 1));
  block->references = 1;
  block->size = static_cast<uint32_t>(size);
  block->capacity = static_cast<uint32_t>(capacity);
  std::memcpy(block->chars, text.data(), size);
  block->chars[size] = '\0';
  drop();  // after the copy: [text] may view the old block
  block_ = block;
}

std::ostream& operator<<(std::ostream& out, const SharedText& text) { return out << text.view(); }

}  // namespace zup
