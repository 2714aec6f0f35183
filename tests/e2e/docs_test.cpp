// tests/e2e/docs_test.cpp: the scripts, outputs and file names that README.md and docs/ show are what zup does.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/run_fixture.h"
#include "zup_process.h"

namespace zup::testing {
namespace {

using namespace std::chrono_literals;

// One fenced block of a markdown file: its info string (zup, zup-fails, zuf, output, sh, ...),
// its text and where it starts.
struct Block {
  std::string info;
  std::string text;
  std::string where;  // file:line
};

std::vector<std::string> documentationFiles() {
  std::vector<std::string> files = {sourceFile("README.md")};
  for (const auto& entry : std::filesystem::directory_iterator(sourceFile("docs"))) {
    if (entry.path().extension() == ".md") files.push_back(entry.path().string());
  }
  return files;
}

std::vector<Block> blocksOf(const std::string& path) {
  std::vector<Block> blocks;
  std::ifstream in(path);
  int number = 0;
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (!line.starts_with("```")) {
      if (inside) blocks.back().text += line + "\n";
      continue;
    }
    inside = !inside;
    if (inside) {
      blocks.push_back({line.substr(3), "", std::filesystem::path(path).filename().string() + ":" + std::to_string(number)});
    }
  }
  return blocks;
}

// Every block with the block after it (an empty block at the end).
std::vector<std::pair<Block, Block>> blockPairs() {
  std::vector<std::pair<Block, Block>> pairs;
  for (const std::string& file : documentationFiles()) {
    std::vector<Block> blocks = blocksOf(file);
    for (size_t k = 0; k < blocks.size(); ++k) pairs.emplace_back(blocks[k], k + 1 < blocks.size() ? blocks[k + 1] : Block{});
  }
  return pairs;
}

e2e::ProcessResult parseOnly(const e2e::TempDir& dir, const std::string& name) {
  return e2e::runProcess(e2e::zupPath(), {"-parse", name}, dir.path());
}

// Every script block compiles; a block marked as failing fails with the output shown after it;
// a command file converts into the script shown after it.
TEST(Docs, EveryScriptBlockCompilesAsShown) {
  size_t scripts = 0;
  for (const auto& [block, after] : blockPairs()) {
    SCOPED_TRACE(block.where);
    e2e::TempDir dir;
    if (block.info == "zup") {
      ++scripts;
      dir.write("block.zup", block.text);
      const e2e::ProcessResult result = parseOnly(dir, "block.zup");
      EXPECT_EQ(result.out, "Compilation phase successful.\n") << block.text;
      EXPECT_EQ(result.exitCode, 0);
    } else if (block.info == "zup-fails") {
      ASSERT_EQ(after.info, "output") << "a failing script is followed by its output";
      dir.write("block.zup", block.text);
      EXPECT_EQ(parseOnly(dir, "block.zup").out, after.text + "Compilation phase failed.\n");
    } else if (block.info == "zuf") {
      ASSERT_EQ(after.info, "zup") << "a command file is followed by its script";
      dir.write("block.zuf", block.text);
      EXPECT_EQ(parseOnly(dir, "block.zuf").exitCode, 0);
      EXPECT_EQ(dir.read("block.zup"), after.text);
    }
  }
  EXPECT_GT(scripts, 5u);
}

// Files that the documentation names under examples/, docs/ and scripts/ exist.
TEST(Docs, NamedFilesExist) {
  const auto isNameCharacter = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-'; };
  size_t named = 0;
  for (const std::string& file : documentationFiles()) {
    const std::string text = readTextFile(file);
    for (const std::string folder : {"examples/", "docs/", "scripts/"}) {
      for (size_t at = text.find(folder); at != std::string::npos; at = text.find(folder, at + 1)) {
        if (at > 0 && (isNameCharacter(text[at - 1]) || text[at - 1] == '/')) continue;  // part of a longer path
        size_t end = at + folder.size();
        while (end < text.size() && isNameCharacter(text[end])) ++end;
        while (end > at + folder.size() && text[end - 1] == '.') --end;  // a sentence's full stop
        const std::string path = text.substr(at, end - at);
        if (path.find('.', folder.size()) == std::string::npos) continue;  // a folder, not a file
        ++named;
        EXPECT_TRUE(std::filesystem::exists(sourceFile(path))) << path << " named in " << file;
      }
    }
  }
  EXPECT_GT(named, 10u);
}

class DocsRun : public RunFixture {};

// A script block followed by an output block prints exactly that when it runs against the
// built-in plant.
TEST_F(DocsRun, ScriptsPrintTheOutputShown) {
  ASSERT_TRUE(startSim(readTextFile(sourceFile("examples/plant.model")), {"-speed", "20", "-push", "0.05"}));
  size_t shown = 0;
  for (const auto& [block, after] : blockPairs()) {
    if (block.info != "zup" || after.info != "output") continue;
    SCOPED_TRACE(block.where);
    ++shown;
    const RunResult run = runZup({.options = {"-nomm"}, .script = "block.zup", .text = block.text});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, run.echo + after.text);
  }
  EXPECT_GT(shown, 1u);
}

}  // namespace
}  // namespace zup::testing
