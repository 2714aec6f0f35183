// tools/common/journal.cpp: writing and reading journal lines (a small JSON subset of our own shape).
#include "tools/common/journal.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <fstream>
#include <utility>

namespace zup {

namespace {

// Writing ---------------------------------------------------------------------------------------

void appendNumber(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";  // JSON has no infinities or NaN
    return;
  }
  char buffer[32];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void appendString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (byte < 0x20) {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    } else {
      out += c;  // other bytes, UTF-8 included, go as they are
    }
  }
  out += '"';
}

void appendItem(std::string& out, const Item& item) {
  if (const int* i = std::get_if<int>(&item)) {
    out += "{\"int\":" + std::to_string(*i) + "}";
  } else if (const double* r = std::get_if<double>(&item)) {
    out += "{\"real\":";
    appendNumber(out, *r);
    out += "}";
  } else if (const std::string* s = std::get_if<std::string>(&item)) {
    out += "{\"text\":";
    appendString(out, *s);
    out += "}";
  } else {
    out += "{\"list\":[";
    const TextList& texts = std::get<TextList>(item);
    for (size_t k = 0; k < texts.size(); ++k) {
      if (k > 0) out += ',';
      appendString(out, texts[k]);
    }
    out += "]}";
  }
}

// Reading ---------------------------------------------------------------------------------------

// A cursor over one line; every read gives false at the first thing that does not fit.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text) {}

  bool literal(char c) {
    skipBlanks();
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  bool peek(char c) {
    skipBlanks();
    return pos_ < text_.size() && text_[pos_] == c;
  }
  bool atEnd() {
    skipBlanks();
    return pos_ == text_.size();
  }

  // number -> JSON number | null (null reads as NaN)
  bool number(double& value) {
    skipBlanks();
    if (text_.substr(pos_, 4) == "null") {
      pos_ += 4;
      value = std::nan("");
      return true;
    }
    const char* begin = text_.data() + pos_;
    auto result = std::from_chars(begin, text_.data() + text_.size(), value);
    if (result.ec != std::errc()) return false;
    pos_ += static_cast<size_t>(result.ptr - begin);
    return true;
  }

  bool integer(int& value) {
    skipBlanks();
    const char* begin = text_.data() + pos_;
    auto result = std::from_chars(begin, text_.data() + text_.size(), value);
    if (result.ec != std::errc()) return false;
    pos_ += static_cast<size_t>(result.ptr - begin);
    return true;
  }

  // string -> '"' { char | escape } '"'
  bool string(std::string& out) {
    if (!literal('"')) return false;
    out.clear();
    while (pos_ < text_.size()) {
      char c = text_[pos_++];
      if (c == '"') return true;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= text_.size() || !escape(out)) return false;
    }
    return false;
  }

 private:
  bool escape(std::string& out) {
    char c = text_[pos_++];
    switch (c) {
      case 'n': out += '\n'; return true;
      case 't': out += '\t'; return true;
      case 'r': out += '\r'; return true;
      case '"': case '\\': case '/': out += c; return true;
      case 'u': {
        // We write \u only for control bytes, so only \u00XX is read back.
        if (pos_ + 4 > text_.size() || text_.substr(pos_, 2) != "00") return false;
        unsigned value = 0;
        auto result = std::from_chars(text_.data() + pos_ + 2, text_.data() + pos_ + 4, value, 16);
        if (result.ec != std::errc() || result.ptr != text_.data() + pos_ + 4) return false;
        out += static_cast<char>(value);
        pos_ += 4;
        return true;
      }
      default:
        return false;
    }
  }
  void skipBlanks() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
  }

  std::string_view text_;
  size_t pos_ = 0;
};

// list -> '[' [ string { ',' string } ] ']'
bool readTextList(LineReader& in, TextList& texts) {
  if (!in.literal('[')) return false;
  if (in.literal(']')) return true;
  do {
    std::string text;
    if (!in.string(text)) return false;
    texts.push_back(std::move(text));
  } while (in.literal(','));
  return in.literal(']');
}

// item -> '{' ( "int" ':' integer | "real" ':' number | "text" ':' string | "list" ':' list ) '}'
bool readItem(LineReader& in, std::vector<Item>& items) {
  std::string key;
  if (!in.literal('{') || !in.string(key) || !in.literal(':')) return false;
  if (key == "int") {
    int value = 0;
    if (!in.integer(value)) return false;
    items.emplace_back(value);
  } else if (key == "real") {
    double value = 0.0;
    if (!in.number(value)) return false;
    items.emplace_back(value);
  } else if (key == "text") {
    std::string value;
    if (!in.string(value)) return false;
    items.emplace_back(std::move(value));
  } else if (key == "list") {
    TextList value;
    if (!readTextList(in, value)) return false;
    items.emplace_back(std::move(value));
  } else {
    return false;
  }
  return in.literal('}');
}

bool readItems(LineReader& in, std::vector<Item>& items) {
  if (!in.literal('[')) return false;
  if (in.literal(']')) return true;
  do {
    if (!readItem(in, items)) return false;
  } while (in.literal(','));
  return in.literal(']');
}

// Reads the value of one field of the record by its key.
bool readField(LineReader& in, const std::string& key, JournalRecord& record) {
  Message& m = record.message;
  if (key == "wall") return in.number(record.wall);
  if (key == "class") return in.integer(m.senderClass);
  if (key == "sender") return in.integer(m.sender);
  if (key == "opcode") return in.integer(m.opcode);
  if (key == "model") return in.string(m.modelId);
  if (key == "msg_time") return in.number(m.msgTime);
  if (key == "items") return readItems(in, m.items);
  return false;
}

}  // namespace

std::string formatJournalLine(const Message& message, double wallSeconds) {
  std::string out = "{\"wall\":";
  appendNumber(out, wallSeconds);
  out += ",\"class\":" + std::to_string(message.senderClass);
  out += ",\"sender\":" + std::to_string(message.sender);
  out += ",\"opcode\":" + std::to_string(message.opcode);
  out += ",\"model\":";
  appendString(out, message.modelId);
  out += ",\"msg_time\":";
  appendNumber(out, message.msgTime);
  out += ",\"items\":[";
  for (size_t k = 0; k < message.items.size(); ++k) {
    if (k > 0) out += ',';
    appendItem(out, message.items[k]);
  }
  out += "]}";
  return out;
}

// record -> '{' field { ',' field } '}'   field -> string ':' value
std::optional<JournalRecord> parseJournalLine(std::string_view line) {
  LineReader in(line);
  JournalRecord record;
  if (!in.literal('{')) return std::nullopt;
  bool sawOpcode = false;
  do {
    std::string key;
    if (!in.string(key) || !in.literal(':') || !readField(in, key, record)) return std::nullopt;
    sawOpcode = sawOpcode || key == "opcode";
  } while (in.literal(','));
  if (!in.literal('}') || !in.atEnd() || !sawOpcode) return std::nullopt;
  return record;
}

std::vector<JournalRecord> readJournalFile(const std::string& path) {
  std::vector<JournalRecord> records;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (auto record = parseJournalLine(line)) records.push_back(std::move(*record));
  }
  return records;
}

bool Journal::open(const std::string& path, std::string_view program) {
  return file_.open(path, OutputFile::Mode::Replace, std::string(program) + ": cannot write the journal");
}

void Journal::write(const Message& message, double wallSeconds) {
  if (!file_.isOpen()) return;
  std::string line = formatJournalLine(message, wallSeconds);
  line += '\n';
  file_.write(line);
}

double wallClockSeconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace zup
