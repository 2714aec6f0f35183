// tools/common/journal.cpp: writing journal lines (JSON of our own shape) and reading them back with nlohmann-json.
#include "tools/common/journal.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <fstream>
#include <utility>

#include "tools/common/utf8.h"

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


// A text as a JSON string; bytes that are not UTF-8 make it {"latin1":"..."}, one code point per
// byte, so that every line is valid JSON and the bytes come back as they were.
void appendString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const bool latin1 = !isUtf8(text);
  out += latin1 ? "{\"latin1\":\"" : "\"";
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
    } else if (byte < 0x20 || (latin1 && byte >= 0x80)) {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    } else {
      out += c;  // other bytes, UTF-8 included, go as they are
    }
  }
  out += latin1 ? "\"}" : "\"";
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

using Json = nlohmann::json;

// The bytes of a text field: a JSON string as it is, or {"latin1": string} with one byte per code
// point (all below 256). Nothing for anything else.
std::optional<std::string> textOf(const Json& field) {
  if (field.is_string()) return field.get<std::string>();
  if (!field.is_object() || field.size() != 1 || !field.contains("latin1") || !field["latin1"].is_string()) {
    return std::nullopt;
  }
  const std::string& utf8 = field["latin1"].get_ref<const std::string&>();
  std::string bytes;
  for (size_t k = 0; k < utf8.size(); ++k) {
    const unsigned char lead = static_cast<unsigned char>(utf8[k]);
    if (lead < 0x80) {
      bytes += static_cast<char>(lead);
    } else if ((lead == 0xc2 || lead == 0xc3) && k + 1 < utf8.size()) {  // U+0080 to U+00FF
      bytes += static_cast<char>(((lead & 0x03) << 6) | (static_cast<unsigned char>(utf8[++k]) & 0x3f));
    } else {
      return std::nullopt;  // a code point above 255 is no byte
    }
  }
  return bytes;
}

std::optional<Item> itemOf(const Json& item) {
  if (!item.is_object() || item.size() != 1) return std::nullopt;
  // Plain iterators: the structured bindings of items() read a key past its lifetime (3.11.2).
  const Json::const_iterator only = item.begin();
  const std::string& key = only.key();
  const Json& value = only.value();
  if (key == "int" && value.is_number_integer()) {
    const auto number = value.get<long long>();
    if (number < INT_MIN || number > INT_MAX) return std::nullopt;
    return Item(static_cast<int>(number));
  }
  if (key == "real" && value.is_number()) return Item(value.get<double>());
  if (key == "real" && value.is_null()) return Item(std::nan(""));
  if (key == "text") {
    if (std::optional<std::string> text = textOf(value)) return Item(std::move(*text));
    return std::nullopt;
  }
  if (key == "list" && value.is_array()) {
    TextList texts;
    for (const Json& entry : value) {
      std::optional<std::string> text = textOf(entry);
      if (!text) return std::nullopt;
      texts.push_back(std::move(*text));
    }
    return Item(std::move(texts));
  }
  return std::nullopt;
}

bool readInteger(const Json& value, int& out) {
  if (!value.is_number_integer()) return false;
  const auto number = value.get<long long>();
  if (number < INT_MIN || number > INT_MAX) return false;
  out = static_cast<int>(number);
  return true;
}

bool readReal(const Json& value, double& out) {
  if (value.is_null()) {
    out = std::nan("");
    return true;
  }
  if (!value.is_number()) return false;
  out = value.get<double>();
  return true;
}

// Reads the value of one field of the record by its key.
bool readField(const std::string& key, const Json& value, JournalRecord& record) {
  Message& m = record.message;
  if (key == "wall") return readReal(value, record.wall);
  if (key == "class") return readInteger(value, m.senderClass);
  if (key == "sender") return readInteger(value, m.sender);
  if (key == "opcode") return readInteger(value, m.opcode);
  if (key == "msg_time") return readReal(value, m.msgTime);
  if (key == "model_time") return readReal(value, record.modelTime.emplace());
  if (key == "model") {
    std::optional<std::string> text = textOf(value);
    if (text) m.modelId = std::move(*text);
    return text.has_value();
  }
  if (key == "items" && value.is_array()) {
    for (const Json& entry : value) {
      std::optional<Item> item = itemOf(entry);
      if (!item) return false;
      m.items.push_back(std::move(*item));
    }
    return true;
  }
  return false;
}

}  // namespace

std::string formatJournalLine(const Message& message, double wallSeconds, std::optional<double> modelTime) {
  std::string out = "{\"wall\":";
  appendNumber(out, wallSeconds);
  out += ",\"class\":" + std::to_string(message.senderClass);
  out += ",\"sender\":" + std::to_string(message.sender);
  out += ",\"opcode\":" + std::to_string(message.opcode);
  out += ",\"model\":";
  appendString(out, message.modelId);
  out += ",\"msg_time\":";
  appendNumber(out, message.msgTime);
  if (modelTime) {
    out += ",\"model_time\":";
    appendNumber(out, *modelTime);
  }
  out += ",\"items\":[";
  for (size_t k = 0; k < message.items.size(); ++k) {
    if (k > 0) out += ',';
    appendItem(out, message.items[k]);
  }
  out += "]}";
  return out;
}

std::optional<JournalRecord> parseJournalLine(std::string_view line) {
  const Json record = Json::parse(line, nullptr, false);  // no exceptions: a bad line is discarded
  if (!record.is_object() || !record.contains("opcode")) return std::nullopt;
  JournalRecord result;
  for (Json::const_iterator field = record.begin(); field != record.end(); ++field) {
    if (!readField(field.key(), field.value(), result)) return std::nullopt;
  }
  return result;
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

void Journal::write(const Message& message, double wallSeconds, std::optional<double> modelTime) {
  writeLine(formatJournalLine(message, wallSeconds, modelTime));
}

void Journal::writeLine(std::string_view line) {
  if (!file_.isOpen()) return;
  std::string whole(line);
  whole += '\n';
  file_.write(whole);
}

double wallClockSeconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace zup
