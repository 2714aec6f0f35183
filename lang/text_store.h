// lang/text_store.h: owned copies of the texts that tokens view but that are not a slice of a script.
#pragma once

#include <deque>
#include <string>
#include <string_view>

namespace zup {

// Keeps texts for the life of the store; views of them stay valid until it is destroyed. Used for
// the rare token text that is joined across a line continuation, and for a program's script.
class TextStore {
 public:
  TextStore() = default;
  TextStore(const TextStore&) = delete;
  TextStore& operator=(const TextStore&) = delete;

  // Gives a view of a kept copy of [text].
  std::string_view keep(std::string_view text) { return texts_.emplace_back(text); }

 private:
  std::deque<std::string> texts_;  // a deque never moves its elements, so short texts stay put too
};

}  // namespace zup
