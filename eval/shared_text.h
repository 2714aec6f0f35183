// eval/shared_text.h: an immutable text shared by reference count, so that copying a text value costs a pointer copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <new>
#include <string>
#include <string_view>
#include <utility>

namespace zup {

// A text that copies share: a copy takes one more reference to the same characters instead of
// copying them, and no holder can change characters that another one sees. Assigning new
// characters writes in place only when this holder is the one reference and the block is large
// enough (so a variable that is set again and again keeps its buffer); otherwise it takes a new
// block. The empty text holds nothing. The count is not atomic: values live on the thread of the
// run that made them, and a text handed to another thread goes as a std::string.
// It reads like a std::string_view, to which it converts; the characters end with a NUL.
class SharedText {
 public:
  SharedText() = default;
  SharedText(std::string_view text) { assign(text); }  // NOLINT: implicit, as a std::string is
  SharedText(const char* text) : SharedText(std::string_view(text)) {}  // NOLINT: likewise
  SharedText(const std::string& text) : SharedText(std::string_view(text)) {}  // NOLINT: likewise
  SharedText(const SharedText& other) noexcept : block_(other.block_) {
    if (block_) ++block_->references;
  }
  SharedText(SharedText&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  SharedText& operator=(const SharedText& other) noexcept {
    Block* const block = other.block_;  // read first: [other] may be this holder
    if (block) ++block->references;
    drop();
    block_ = block;
    return *this;
  }
  SharedText& operator=(SharedText&& other) noexcept {
    if (this != &other) {
      drop();
      block_ = std::exchange(other.block_, nullptr);
    }
    return *this;
  }
  SharedText& operator=(std::string_view text) {
    assign(text);
    return *this;
  }
  SharedText& operator=(const char* text) { return *this = std::string_view(text); }
  SharedText& operator=(const std::string& text) { return *this = std::string_view(text); }
  ~SharedText() { drop(); }

  // Gives these characters to this holder alone; [text] may view this holder's own characters.
  void assign(std::string_view text);
  // The empty text; a buffer held alone is kept for the next assign.
  void clear() noexcept {
    if (block_ && block_->references == 1) {
      block_->size = 0;
      block_->chars[0] = '\0';
    } else {
      drop();
    }
  }

  const char* data() const { return block_ ? block_->chars : ""; }
  const char* c_str() const { return data(); }
  size_t size() const { return block_ ? block_->size : 0; }
  size_t length() const { return size(); }
  bool empty() const { return size() == 0; }
  std::string_view view() const { return {data(), size()}; }
  operator std::string_view() const { return view(); }  // NOLINT: implicit by design
  std::string str() const { return std::string(view()); }

  char operator[](size_t i) const { return data()[i]; }
  const char* begin() const { return data(); }
  const char* end() const { return data() + size(); }
  std::string_view substr(size_t pos, size_t count = std::string_view::npos) const {
    return view().substr(pos, count);
  }
  size_t find(std::string_view what, size_t pos = 0) const { return view().find(what, pos); }
  size_t find(char c, size_t pos = 0) const { return view().find(c, pos); }
  bool starts_with(std::string_view prefix) const { return view().starts_with(prefix); }

  // True when both hold the same block (then their characters are equal too).
  bool sameAs(const SharedText& other) const { return block_ == other.block_; }

  friend bool operator==(const SharedText& a, const SharedText& b) {
    if (a.block_ == b.block_) return true;
    const size_t size = a.size();
    return size == b.size() && std::memcmp(a.data(), b.data(), size) == 0;
  }
  friend bool operator==(const SharedText& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const SharedText& a, const char* b) { return a.view() == b; }
  friend bool operator==(const SharedText& a, const std::string& b) { return a.view() == b; }
  friend auto operator<=>(const SharedText& a, const SharedText& b) { return a.view() <=> b.view(); }
  friend std::string operator+(const SharedText& a, std::string_view b) {
    std::string joined(a.view());
    return joined.append(b);
  }
  friend std::string operator+(std::string_view a, const SharedText& b) {
    std::string joined(a);
    return joined.append(b.view());
  }
  friend std::string operator+(const std::string& a, const SharedText& b) { return std::string(a).append(b.view()); }
  friend std::string operator+(const char* a, const SharedText& b) { return std::string(a).append(b.view()); }
  friend std::ostream& operator<<(std::ostream& out, const SharedText& text);

 private:
  struct Block {
    uint32_t references;
    uint32_t size;
    uint32_t capacity;  // characters the block can hold, the NUL not counted
    char chars[1];      // size characters and a NUL; the block is allocated to hold capacity + 1
  };

  void drop() noexcept {
    if (block_ && --block_->references == 0) ::operator delete(block_);
    block_ = nullptr;
  }

  Block* block_ = nullptr;
};

}  // namespace zup
