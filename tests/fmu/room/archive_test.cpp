// tests/fmu/room/archive_test.cpp: archives an FMU may not be: refused with a message naming the entry, nothing written outside, nothing left behind.
#include <gtest/gtest.h>

#include <fstream>

#include "fmu/room/fmu_fixture.h"
#include "tools/zupsim/fmu/archive.h"

namespace zup::fmu::testing {
namespace {

// Everything an archive left in the scratch root besides the archive itself and tmp/.
std::vector<std::string> strays(const Scratch& scratch, const std::string& archive) {
  std::vector<std::string> found;
  // The walk skips tmp/ itself but still descends into it, so a file left below tmp/ is listed as
  // well as one beside the archive.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(scratch.root()))
    if (entry.path() != archive && entry.path() != scratch.tmp()) found.push_back(entry.path().string());
  return found;
}

// Filled by position, in field order. An Entry takes a name, its content and an optional flag; the
// symbolic link case sets that flag and gives the link's target as content.
struct BadArchive {
  const char* what;
  std::vector<Entry> entries;
  std::string message;  // after "<archive>"
};

TEST(FmuArchive, RefusesEntriesThatLeaveTheFolderAndWritesNothing) {
  // The first case puts a harmless modelDescription.xml before the bad entry, so "nothing was
  // unpacked" also covers entries that precede the refused one. The backslash cases show that a
  // backslash separates path elements just as a slash does.
  const std::vector<BadArchive> cases = {
      {"parent element", {{"modelDescription.xml", "x"}, {"../evil.txt", "owned"}},
       ": the entry \"../evil.txt\" has \"..\" in its path; nothing was unpacked"},
      {"parent element deeper", {{"resources/../../evil.txt", "owned"}},
       ": the entry \"resources/../../evil.txt\" has \"..\" in its path; nothing was unpacked"},
      {"backslash escape", {{"resources\\..\\..\\evil.txt", "owned"}},
       ": the entry \"resources\\..\\..\\evil.txt\" has \"..\" in its path; nothing was unpacked"},
      {"absolute", {{"/tmp/evil.txt", "owned"}},
       ": the entry \"/tmp/evil.txt\" has an absolute path; nothing was unpacked"},
      {"drive letter", {{"C:\\evil.txt", "owned"}},
       ": the entry \"C:\\evil.txt\" has an absolute path; nothing was unpacked"},
      {"symbolic link", {{"resources/data", "/etc/passwd", true}},
       ": the entry \"resources/data\" is a symbolic link (links are refused); nothing was unpacked"},
      {"no description", {{"binaries/linux64/x.so", "x"}}, ": the FMU has no modelDescription.xml"},
  };
  for (const BadArchive& c : cases) {
    SCOPED_TRACE(c.what);
    // A new scratch folder per case keeps a stray file of one case from being counted against the
    // next.
    Scratch scratch;
    std::string path = scratch.archive("bad.fmu", c.entries);
    EXPECT_EQ(openError(path), path + c.message);
    EXPECT_EQ(strays(scratch, path), std::vector<std::string>{});
    EXPECT_EQ(scratch.leftInTmp(), 0u);
  }
}

TEST(FmuArchive, RefusesWhatIsNoZip) {
  Scratch scratch;
  std::string path = (scratch.root() / "plain.fmu").string();
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before openError reads it.
  std::ofstream(path) << "<fmiModelDescription/>\n";
  EXPECT_EQ(openError(path), path + " is not a zip archive (an FMU is one)");
  std::string missing = (scratch.root() / "missing.fmu").string();
  EXPECT_EQ(openError(missing), missing + ": No such file");
  EXPECT_EQ(scratch.leftInTmp(), 0u);
}

TEST(FmuArchive, RefusesAbsurdlyManyEntries) {
  Scratch scratch;
  // One more than the bound, 100001 entries, so the test also fails if the limit is moved or
  // compared with the wrong operator. The message spells both numbers out and has to change along
  // with kMaxEntries.
  std::vector<Entry> entries(kMaxEntries + 1);
  for (size_t i = 0; i < entries.size(); ++i) entries[i].name = "resources/" + std::to_string(i);
  std::string path = scratch.archive("many.fmu", entries);
  EXPECT_EQ(openError(path), path + ": 100001 entries are more than an FMU may have (100000)");
  EXPECT_EQ(scratch.leftInTmp(), 0u);
}

// A zip bomb's headers claim more than the bound: one deflated entry whose stated size (in the
// local and the central header alike) is made 3.75 GiB.
TEST(FmuArchive, RefusesAbsurdUnpackedSize) {
  Scratch scratch;
  std::string path = scratch.archive("bomb.fmu", {{"resources/zeros", std::string(4096, '\0')}});
  std::string bytes = readText(path);
  // Overwrites four bytes in place, so the length and the offsets stored in the zip stay valid.
  // The ASSERT leaves only the lambda, not the test.
  auto patchSize = [&](std::string_view signature, size_t sizeOffset) {
    size_t at = bytes.find(signature);
    ASSERT_NE(at, std::string::npos);
    // Zip fields are little-endian: these bytes read as 0xF0000000 = 4026531840, which is 3.75
    // GiB. It stays below 0xFFFFFFFF, the value that would send a reader to a zip64 field.
    const char big[4] = {0, 0, 0, char(0xF0)};
    bytes.replace(at + sizeOffset, 4, big, 4);
  };
  // The uncompressed size lies 22 bytes into a local header and 24 into a central one. The
  // compressed sizes keep their true values.
  patchSize("PK\x03\x04", 22);
  patchSize("PK\x01\x02", 24);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  EXPECT_EQ(openError(path), path + ": the entries unpack to more than 2.0 GiB, more than an FMU may");
  EXPECT_EQ(scratch.leftInTmp(), 0u);
}

TEST(FmuArchive, FolderIsPrivateAndGoesWithTheModel) {
  Scratch scratch;
  std::unique_ptr<Model> model = scratch.openRoom(2);
  ASSERT_TRUE(model);
  ASSERT_EQ(scratch.leftInTmp(), 1u);
  // Taking the first entry relies on the assertion above that tmp/ holds exactly one.
  auto folder = std::filesystem::directory_iterator(scratch.tmp())->path();
  // The mask keeps the nine permission bits; they must equal 0700, with nothing for group or
  // others.
  EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
  EXPECT_TRUE(std::filesystem::exists(folder / "binaries/linux64/room2.so"));
  ASSERT_FALSE(model->initialize(0.0));
  // The folder must last as long as the model, through initialization too, and destroying the
  // model is what removes it.
  model.reset();
  EXPECT_EQ(scratch.leftInTmp(), 0u);
}

}  // namespace
}  // namespace zup::fmu::testing
