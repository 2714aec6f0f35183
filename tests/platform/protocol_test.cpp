// tests/platform/protocol_test.cpp: docs/bus.md's opcode tables and the Python adapter's opcodes agree with the protocol table.
#include "platform/protocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace zup::testing {
namespace {

std::string trim(std::string text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The cells of a markdown table row ("| a | b |" gives a, b).
std::vector<std::string> cellsOf(const std::string& row) {
  std::vector<std::string> cells;
  std::string cell;
  bool code = false;  // a | inside backticks belongs to the cell
  for (size_t i = 1; i < row.size(); ++i) {
    if (row[i] == '`') code = !code;
    if (row[i] == '|' && !code) {
      cells.push_back(trim(cell));
      cell.clear();
    } else {
      cell += row[i];
    }
  }
  return cells;
}

// A name cell without its note: "parse result (`-parse`)" is "parse result" with a note.
struct NameCell {
  std::string name;
  bool noted = false;
};

NameCell nameOf(const std::string& cell) {
  const size_t note = cell.find(" (");
  if (note == std::string::npos) return {cell, false};
  return {cell.substr(0, note), true};
}

// One row of an opcode table of docs/bus.md.
struct DocRow {
  int opcode = 0;
  bool control = false;
  NameCell name;
  std::optional<std::string> items;  // the Items column, where the table has one
  int line = 0;
};

// The rows of the tables whose first column is the opcode ("Opcode"), and of the simulator's
// tables, whose first cell is the opcode and its name ("64 read").
std::vector<DocRow> docRows() {
  std::ifstream in(sourceFile("docs/bus.md"));
  EXPECT_TRUE(in) << "docs/bus.md";
  std::vector<DocRow> rows;
  std::vector<std::string> header;
  bool inTable = false;
  int number = 0;
  const std::regex numbered(R"(^(\d+) (.+)$)");
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (line.rfind("|", 0) != 0) {
      inTable = false;
      continue;
    }
    std::vector<std::string> cells = cellsOf(line);
    if (!inTable) {
      header = cells;
      inTable = true;
      continue;
    }
    if (cells.empty() || cells[0].rfind("---", 0) == 0) continue;
    DocRow row;
    row.line = number;
    size_t itemsColumn = 0;
    for (size_t i = 0; i < header.size(); ++i) {
      if (header[i] == "Items") itemsColumn = i;
    }
    std::smatch match;
    if (header[0] == "Opcode" && cells.size() >= 2) {
      row.opcode = std::stoi(cells[0]);
      row.name = nameOf(cells[1]);
      row.control = std::find(header.begin(), header.end(), "Sent to") != header.end();
      if (itemsColumn != 0 && itemsColumn < cells.size()) row.items = cells[itemsColumn];
    } else if ((header[0] == "Request" || header[0] == "Message") && std::regex_match(cells[0], match, numbered)) {
      row.opcode = std::stoi(match[1]);
      row.name = nameOf(match[2]);
    } else {
      continue;
    }
    rows.push_back(row);
  }
  return rows;
}

// The other requests a read (64) stands for: the simulator's table gives each its own row.
const std::set<std::string> kReadForms = {"type query", "list"};

// Every opcode row of docs/bus.md names its opcode as the table does, with the table's items
// where the row has no note; every opcode of the table has a row.
TEST(Protocol, DocsTablesAgreeWithTheTable) {
  std::set<const OpcodeInfo*> documented;
  for (const DocRow& row : docRows()) {
    SCOPED_TRACE("docs/bus.md:" + std::to_string(row.line));
    const OpcodeInfo* info = findOpcode(row.opcode, row.control);
    ASSERT_NE(info, nullptr) << "opcode " << row.opcode << " is not in platform/protocol.h";
    documented.insert(info);
    if (info->opcode == kOpRead && kReadForms.contains(row.name.name)) continue;
    EXPECT_EQ(row.name.name, info->name);
    if (row.items && !row.name.noted) {
      EXPECT_EQ(*row.items, info->items);
    }
  }
  for (const OpcodeInfo& info : kProtocol) {
    EXPECT_TRUE(documented.contains(&info)) << info.opcode << " " << info.name << " has no row in docs/bus.md";
  }
}

// "read many" is OP_READ_MANY, "log-on" CONTROL_LOG_ON.
std::string pythonName(const OpcodeInfo& info) {
  std::string name = info.route == OpcodeRoute::Control ? "CONTROL_" : "OP_";
  for (char c : info.name) name += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::toupper(c)) : '_';
  return name;
}

// examples/adapters/zup_protocol.py holds every opcode of the table under its name, and nothing else.
TEST(Protocol, PythonModuleAgreesWithTheTable) {
  std::ifstream in(sourceFile("examples/adapters/zup_protocol.py"));
  ASSERT_TRUE(in);
  std::map<std::string, int> python;
  const std::regex assignment(R"(^([A-Z_]+) = (\d+)$)");
  for (std::string line; std::getline(in, line);) {
    std::smatch match;
    if (std::regex_match(line, match, assignment)) python[match[1]] = std::stoi(match[2]);
  }
  std::map<std::string, int> expected;
  for (const OpcodeInfo& info : kProtocol) expected[pythonName(info)] = info.opcode;
  EXPECT_EQ(python, expected);
}

// One name per opcode: no opcode twice on a route's side, no name twice.
TEST(Protocol, EachOpcodeAndNameOnce) {
  std::set<std::pair<bool, int>> opcodes;
  std::set<std::string_view> names;
  for (const OpcodeInfo& info : kProtocol) {
    EXPECT_TRUE(opcodes.insert({info.route == OpcodeRoute::Control, info.opcode}).second) << info.opcode;
    EXPECT_TRUE(names.insert(info.name).second) << info.name;
  }
}

}  // namespace
}  // namespace zup::testing
