// convert/command_file.cpp: the one-pass translator from ".zuf" command-file records to ZUP text.
#include "convert/command_file.h"

#include <array>
#include <fstream>
#include <iostream>
#include <optional>

#include "platform/files.h"

namespace zup {
namespace {

// ORDER TIME WORDS: a record starts with one of these, compared with case.
enum class TimeWord { At = 0, After, Now, When, Ditto };
constexpr std::array<std::string_view, 5> kTimeWords = {"at", "after", "now", "when", "ditto"};

std::optional<TimeWord> findTimeWord(std::string_view word) {
  for (size_t i = 0; i < kTimeWords.size(); ++i) {
    if (kTimeWords[i] == word) return static_cast<TimeWord>(i);
  }
  return std::nullopt;
}

// The text with every CR LF pair read as one LF, as a text-mode read gives it.
std::string withPlainLineEnds(std::string_view text) {
  std::string plain;
  plain.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    plain += text[i];
  }
  return plain;
}

// Reads whitespace-separated words; a word that begins with a double quote runs to the next double
// quote, blanks included, and the quotes are not part of it. A line end inside a quoted word would
// reach the script as a statement of its own, so such a word, like an overlong one, is unreadable.
class WordReader {
 public:
  explicit WordReader(std::string_view text) : text_(text) {}

  // The next word, or nothing at the end of the input (an open quotation counts as no word).
  // A word longer than kMaxCommandWord, or a quoted one holding a line end, sets unreadable() and
  // gives nothing.
  std::optional<std::string> next() {
    while (pos_ < text_.size() && isSeparator(text_[pos_])) ++pos_;
    if (pos_ == text_.size()) return std::nullopt;
    std::string_view word;
    if (text_[pos_] == '"') {
      const size_t close = text_.find('"', pos_ + 1);
      if (close == std::string_view::npos) {
        pos_ = text_.size();
        return std::nullopt;
      }
      word = text_.substr(pos_ + 1, close - pos_ - 1);
      pos_ = close + 1;
      if (word.find('\n') != std::string_view::npos) {
        unreadable_ = true;
        return std::nullopt;
      }
    } else {
      const size_t start = pos_;
      while (pos_ < text_.size() && !isSeparator(text_[pos_])) ++pos_;
      word = text_.substr(start, pos_ - start);
    }
    if (word.size() > kMaxCommandWord) {
      unreadable_ = true;
      return std::nullopt;
    }
    return std::string(word);
  }

  bool unreadable() const { return unreadable_; }

 private:
  static bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '\n'; }

  std::string_view text_;
  size_t pos_ = 0;
  bool unreadable_ = false;  // a word that cannot be taken was met; the input ends there
};

// Translates one record whose time word has been read; `inBlock` says an event block is open.
// Gives false when the input ends inside the record.
bool convertRecord(TimeWord timeWord, WordReader& words, std::ostream& out, bool& inBlock) {
  if (inBlock && timeWord != TimeWord::Ditto) {
    out << "end\n";
    inBlock = false;
  }
  const bool opensBlock = timeWord == TimeWord::At || timeWord == TimeWord::After || timeWord == TimeWord::When;
  if (opensBlock) {
    out << kTimeWords[static_cast<size_t>(timeWord)] << " (";
    inBlock = true;
  }
  const std::optional<std::string> argument = words.next();
  if (!argument) return false;
  if (timeWord == TimeWord::When) {
    out << *argument << ")\n";
  } else if (opensBlock) {
    out << '[' << *argument << "])\n";
  }
  if (inBlock) out << '\t';

  const std::optional<std::string> variable = words.next();
  if (!variable) return false;
  const std::optional<std::string> action = words.next();
  if (!action) return false;
  if (*action == "set") {
    out << *variable << " = ";
    const std::optional<std::string> value = words.next();
    if (!value) return false;
    out << *value << '\n';
    return true;
  }
  // Any other action is a ramp: the target, then two times.
  out << "ramp(" << *variable;
  for (int i = 0; i < 3; ++i) {
    const std::optional<std::string> value = words.next();
    if (!value) return false;
    if (i == 0) {
      out << ", " << *value;
    } else {
      out << ", [" << *value << ']';
    }
  }
  out << ")\n";
  return true;
}

}  // namespace

ConvertStatus convertCommands(std::string_view input, std::ostream& output) {
  const std::string text = withPlainLineEnds(input);
  WordReader words(text);
  bool inBlock = false;  // an event block is open in the output and not yet closed
  std::optional<std::string> word = words.next();
  while (word) {
    const std::optional<TimeWord> timeWord = findTimeWord(*word);
    if (!timeWord || !convertRecord(*timeWord, words, output, inBlock)) return ConvertStatus::ReadError;
    word = words.next();
  }
  if (words.unreadable()) return ConvertStatus::ReadError;
  if (inBlock) output << "end\n";
  return ConvertStatus::Converted;
}

std::string convertedName(std::string_view name) {
  const size_t keep = name.size() >= 3 ? name.size() - 3 : 0;
  return std::string(name.substr(0, keep)) + "zup";
}

bool convertCommandFile(const std::string& name, std::ostream& errors) {
  const std::optional<std::string> input = readWholeFile(name);
  if (!input) {
    errors << "Cannot open " << name << std::endl;
    return false;
  }
  const std::string outputName = convertedName(name);
  std::ofstream out(outputName, std::ios::binary | std::ios::trunc);
  if (!out) {
    errors << "Cannot open " << outputName << std::endl;
    return false;
  }
  const ConvertStatus status = convertCommands(*input, out);
  out.close();
  if (status != ConvertStatus::Converted) {
    errors << "Error reading " << name << std::endl;
    return false;
  }
  if (out.fail()) {  // the script could not be written out in full
    errors << "Cannot open " << outputName << std::endl;
    return false;
  }
  return true;
}

bool convertCommandFile(const std::string& name) { return convertCommandFile(name, std::cerr); }

}  // namespace zup
