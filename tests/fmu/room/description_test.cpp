// tests/fmu/room/description_test.cpp: modelDescription.xml of FMI 2.0 and 3.0 read into variables, and descriptions refused with their line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "fmu/room/fmu_fixture.h"
#include "tools/zupsim/fmu/description.h"

namespace zup::fmu::testing {
namespace {

// A helper that returns a value cannot use ASSERT, so a parse error is recorded first with its
// text; std::get then throws on the Error alternative and ends the test.
Description described(int major) {
  auto parsed = parseDescription(roomDescription(major), "modelDescription.xml");
  if (auto* error = std::get_if<Error>(&parsed)) ADD_FAILURE() << error->text;
  return std::get<Description>(std::move(parsed));
}

// One variable as the description gives it; "-" for no unit, NAN for no min, max or start.
struct Expected {
  // Compared with both the zup name and the FMI name, so the rows checked here are variables whose
  // two names agree.
  const char* name;
  BusKind kind;
  const char* fmiType;
  Causality causality;
  Variability variability;
  const char* unit;
  double min, max;
  // The alternative counts as much as the number: a Boolean or an enumeration starts as
  // int64_t{1}, and 1.0 would not compare equal to it.
  Value start;  // a NAN double: no start
  int line;
  uint32_t valueReference;
  // Zero-based position in the flattened array, row by row; 0 for a scalar. For A with 2 rows of
  // 3, A[2,1] is (2-1)*3 + (1-1) = 3 and A[2,3] is 3 + 2 = 5.
  size_t element;
};

// NAN never equals itself, so code that looks for this marker has to use std::isnan and not ==.
const double kNone = std::nan("");

// Looks variables up by name, so neither their order nor extra ones matter; a test that cares
// about the count or an absence checks that itself. A name not found ends this helper at that row,
// while the calling test runs on.
void expectVariables(const Description& d, const std::vector<Expected>& expected) {
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.name);
    auto it = std::find_if(d.info.variables.begin(), d.info.variables.end(),
                           [&](const Variable& v) { return v.name == e.name; });
    ASSERT_NE(it, d.info.variables.end());
    const Variable& v = *it;
    // slots runs parallel to info.variables: the same index gives the value reference and element
    // behind a variable.
    const Slot& slot = d.slots[static_cast<size_t>(it - d.info.variables.begin())];
    EXPECT_EQ(v.fmiName, e.name);
    EXPECT_EQ(v.kind, e.kind);
    EXPECT_EQ(v.fmiType, e.fmiType);
    EXPECT_EQ(v.causality, e.causality);
    EXPECT_EQ(v.variability, e.variability);
    // The conversion to std::string makes this compare text; == on two char pointers would compare
    // addresses.
    EXPECT_EQ(v.unit, std::string(e.unit) == "-" ? "" : e.unit);
    EXPECT_EQ(v.min, std::isnan(e.min) ? std::nullopt : std::optional<double>(e.min));
    EXPECT_EQ(v.max, std::isnan(e.max) ? std::nullopt : std::optional<double>(e.max));
    // Null when the start is an integer or a text, which is then a real start value. Only a double
    // that is NAN stands for no start.
    const double* noStart = std::get_if<double>(&e.start);
    EXPECT_EQ(v.start, noStart && std::isnan(*noStart) ? std::nullopt : std::optional<Value>(e.start));
    EXPECT_EQ(v.declarationLine, e.line);
    EXPECT_EQ(slot.valueReference, e.valueReference);
    EXPECT_EQ(slot.element, e.element);
  }
}

using C = Causality;
using V = Variability;
using K = BusKind;

TEST(FmuDescription, ReadsFmi2) {
  Description d = described(2);
  EXPECT_EQ(d.info.fmiMajor, 2);
  EXPECT_EQ(d.info.modelName, "room2");
  EXPECT_EQ(d.modelIdentifier, "room2");
  EXPECT_EQ(d.token, "{room2}");
  EXPECT_EQ(d.info.startTime, 0.0);
  EXPECT_EQ(d.info.stopTime, 10.0);
  EXPECT_EQ(d.info.stepSize, 0.1);
  EXPECT_EQ(d.logCategories, (std::vector<std::string>{"logEvents", "logStatusError"}));
  // Counts the aliases too, as they are variables of their own. The rows below check only some of
  // the 16.
  EXPECT_EQ(d.info.variables.size(), 16u);
  expectVariables(d, {
      // the unit and the range from the declared type
      {"level", K::Real, "Real", C::Output, V::Continuous, "m", 0, 10, 0.0, 25, 0, 0},
      {"valve", K::Real, "Real", C::Input, V::Continuous, "-", 0, 1, 0.0, 28, 1, 0},
      {"area", K::Real, "Real", C::Parameter, V::Fixed, "m2", 0.5, kNone, 2.0, 34, 3, 0},
      {"count", K::Integer, "Integer", C::Output, V::Discrete, "-", kNone, kNone, kNone, 37, 4, 0},
      {"enabled", K::Integer, "Boolean", C::Input, V::Discrete, "-", kNone, kNone, int64_t{1}, 40, 5, 0},
      {"label", K::Text, "String", C::Parameter, V::Fixed, "-", kNone, kNone, std::string("tank"), 43, 6, 0},
      // causality and variability by default
      {"der(level)", K::Real, "Real", C::Local, V::Continuous, "-", kNone, kNone, kNone, 52, 9, 0},
      // an enumeration ranges over its items
      {"mode", K::Integer, "Enumeration", C::Input, V::Discrete, "-", 1, 3, int64_t{1}, 55, 10, 0},
      {"g", K::Real, "Real", C::Output, V::Constant, "-", kNone, kNone, 9.81, 58, 11, 0},
      // an alias is a variable of its own sharing the value reference
      {"tank.level", K::Real, "Real", C::Output, V::Continuous, "m", 0, 10, kNone, 70, 0, 0},
  });
}

TEST(FmuDescription, ReadsFmi3WithArraysAliasesAndTypes) {
  Description d = described(3);
  EXPECT_EQ(d.info.fmiMajor, 3);
  EXPECT_EQ(d.token, "{room3}");
  EXPECT_EQ(d.info.startTime, 1.0);
  EXPECT_EQ(d.info.stopTime, 20.0);
  EXPECT_EQ(d.info.stepSize, 0.5);
  // Elements of one array share line and value reference and differ in the element alone. x has
  // its size from `n`, whose start is 3, so x[3] is its last element, at position 2.
  expectVariables(d, {
      {"time", K::Real, "Float64", C::Independent, V::Continuous, "-", kNone, kNone, kNone, 20, 0, 0},
      {"level", K::Real, "Float64", C::Output, V::Continuous, "m", 0, 10, kNone, 21, 1, 0},
      {"tank.level", K::Real, "Float64", C::Output, V::Continuous, "m", 0, 10, kNone, 22, 1, 0},
      {"n", K::Integer, "UInt64", C::StructuralParameter, V::Fixed, "-", kNone, kNone, int64_t{3}, 27, 5, 0},
      // dimension sizes from a structural parameter's start, and from start
      {"x[1]", K::Real, "Float64", C::Output, V::Continuous, "-", kNone, kNone, kNone, 28, 6, 0},
      {"x[3]", K::Real, "Float64", C::Output, V::Continuous, "-", kNone, kNone, kNone, 28, 6, 2},
      {"A[1,1]", K::Integer, "Int32", C::Parameter, V::Tunable, "-", kNone, kNone, int64_t{1}, 31, 7, 0},
      {"A[1,3]", K::Integer, "Int32", C::Parameter, V::Tunable, "-", kNone, kNone, int64_t{3}, 31, 7, 2},
      {"A[2,1]", K::Integer, "Int32", C::Parameter, V::Tunable, "-", kNone, kNone, int64_t{4}, 31, 7, 3},
      {"A[2,3]", K::Integer, "Int32", C::Parameter, V::Tunable, "-", kNone, kNone, int64_t{6}, 31, 7, 5},
      // variability by default: discrete for all but floats
      {"small", K::Integer, "Int8", C::Input, V::Discrete, "-", kNone, kNone, int64_t{0}, 36, 9, 0},
      {"f", K::Real, "Float32", C::Output, V::Continuous, "-", kNone, kNone, kNone, 37, 10, 0},
      {"on", K::Integer, "Boolean", C::Input, V::Discrete, "-", kNone, kNone, int64_t{0}, 38, 11, 0},
      {"label", K::Text, "String", C::Parameter, V::Fixed, "-", kNone, kNone, std::string("tank"), 39, 12, 0},
      {"mode", K::Integer, "Enumeration", C::Input, V::Discrete, "-", 1, 2, int64_t{1}, 47, 18, 0},
  });
  // Returns the end iterator for an unknown name, which is what the two absence checks below
  // compare with.
  auto named = [&](const std::string& name) {
    return std::find_if(d.info.variables.begin(), d.info.variables.end(), [&](const Variable& v) { return v.name == name; });
  };
  // An alias keeps its own description although it shares value reference 1 with `level`.
  EXPECT_EQ(named("tank.level")->description, "the level again");
  EXPECT_EQ(named("level")->description, "water level");
  // One past the size given by `n`: the array must stop at x[3].
  EXPECT_EQ(named("x[4]"), d.info.variables.end());
  EXPECT_EQ(named("blob"), d.info.variables.end());
  // Variables of types that are not served do not make the parse fail. They are listed here with
  // type, name and line, and are missing from info.variables, as the check on `blob` shows.
  EXPECT_EQ(d.leftOut, (std::vector<std::string>{"Binary blob (line 45)", "Clock tick (line 46)"}));
}

// Descriptions written on Windows end their lines in CR LF: lines still count from the raw text.
TEST(FmuDescription, CountsLinesOfCrLfText) {
  std::string text;
  // Turns each LF into CR LF and copies other characters as they are, so the line count stays that
  // of the LF text.
  for (char c : roomDescription(2)) text += c == '\n' ? std::string("\r\n") : std::string(1, c);
  auto parsed = parseDescription(text, "modelDescription.xml");
  ASSERT_TRUE(std::holds_alternative<Description>(parsed)) << std::get<Error>(parsed).text;
  // The same 70 that ReadsFmi2 expects for `tank.level`. The 69 line ends before it have added 69
  // bytes, so an offset into text with the CRs dropped, if counted in the raw text, could land on
  // an earlier line.
  EXPECT_EQ(std::get<Description>(parsed).info.variables.back().declarationLine, 70);
  // The search text needs its own \r\n, since the edit is made on the converted text. Misspelling
  // one end tag breaks the XML, which tests the line of a syntax error as well as that of a
  // variable.
  auto broken = parseDescription(replaced(text, "</ScalarVariable>\r\n    <ScalarVariable name=\"fetches\"",
                                          "</ScalarVariabel>\r\n    <ScalarVariable name=\"fetches\""),
                                 "modelDescription.xml");
  ASSERT_TRUE(std::holds_alternative<Error>(broken));
  EXPECT_EQ(std::get<Error>(broken).text, "modelDescription.xml:66: Start-end tags mismatch");
}

// `from` has to occur in the description of that major version, spelled exactly as there; an empty
// `to` deletes it.
struct BadDescription {
  int major;
  std::string from, to;  // the edit of the tank's own description
  std::string message;   // after "<archive>: "
};

TEST(FmuDescription, RefusesDescriptionsItCannotServe) {
  // One edit per case, so the message can only come from that edit. The line is that of the
  // offending element: a bad causality is reported at the variable (28), a bad max at the Real
  // element inside it (29). The array case passes the bound by its first dimension alone, 2000000
  // against 1000000.
  const std::vector<BadDescription> cases = {
      {2, "<SimpleType name=\"Level\">", "<SimpleType name=\"Level\"",
       "modelDescription.xml:9: Error parsing start element tag"},
      {2, "fmiVersion=\"2.0\"", "fmiVersion=\"1.0\"",
       "modelDescription.xml:2: FMI version \"1.0\" is not supported (2.0 and 3.0 are)"},
      {3, "fmiVersion=\"3.0\"", "", "modelDescription.xml:2: fmiModelDescription has no fmiVersion"},
      {2, "<CoSimulation modelIdentifier", "<ModelExchange modelIdentifier",
       "modelDescription.xml:2: the FMU offers model exchange only: model exchange is not supported yet (co-simulation is)"},
      {3, "<CoSimulation modelIdentifier", "<ScheduledExecution modelIdentifier",
       "modelDescription.xml:2: the FMU offers scheduled execution only: scheduled execution is not supported yet (co-simulation is)"},
      {2, "<Real declaredType=\"Level\" start=\"0\"/>", "<Real declaredType=\"Height\" start=\"0\"/>",
       "modelDescription.xml:26: the declared type \"Height\" is not defined"},
      {2, "<Real min=\"0\" max=\"1\" start=\"0\"/>", "<Real min=\"0\" max=\"one\" start=\"0\"/>",
       "modelDescription.xml:29: max=\"one\" is not a number"},
      {2, "causality=\"input\">", "causality=\"inlet\">", "modelDescription.xml:28: unknown causality \"inlet\""},
      {3, "<Dimension valueReference=\"5\"/>", "<Dimension valueReference=\"99\"/>",
       "modelDescription.xml:29: the Dimension's value reference 99 names no variable with a size as its start value"},
      {3, "<Dimension start=\"2\"/>", "<Dimension start=\"2000000\"/>",
       "modelDescription.xml:31: the array \"A\" has more than 1000000 elements"},
  };
  for (const BadDescription& c : cases) {
    SCOPED_TRACE(c.message);
    Scratch scratch;
    // Only the description differs from a usable FMU; the other entries come from roomEntries for
    // the same major version, so a refusal cannot be put down to a missing binary.
    std::string path = scratch.archive("bad.fmu", roomEntries(c.major, replaced(roomDescription(c.major), c.from, c.to)));
    EXPECT_EQ(openError(path), path + ": " + c.message);
    EXPECT_EQ(scratch.leftInTmp(), 0u);
  }
}

// The four archives share one scratch folder and therefore need different names; the count at the
// end covers them all.
TEST(FmuDescription, NamesTheBinaryItLookedFor) {
  Scratch scratch;
  std::string noBinary = scratch.archive("nobinary.fmu", {{"modelDescription.xml", roomDescription(2)}});
  EXPECT_EQ(openError(noBinary), noBinary + ": no binary for this platform: the FMU has no binaries/linux64/room2.so");
  // The binary is the right one but lies in the folder FMI 2 uses. FMI 3 names its folders
  // differently, x86_64-linux instead of linux64, and the message must name the path that was
  // looked for.
  std::string wrongFolder = scratch.archive(
      "wrongfolder.fmu", {{"modelDescription.xml", roomDescription(3)}, {"binaries/linux64/room3.so", readText(ZUP_ROOM3_SO)}});
  EXPECT_EQ(openError(wrongFolder),
            wrongFolder + ": no binary for this platform: the FMU has no binaries/x86_64-linux/room3.so");
  // An FMI 3 binary under an FMI 2 description exports none of the FMI 2 functions.
  std::string wrongApi = scratch.archive(
      "wrongapi.fmu", {{"modelDescription.xml", roomDescription(2)}, {"binaries/linux64/room2.so", readText(ZUP_ROOM3_SO)}});
  std::string error = openError(wrongApi);
  // Checks the start and the end of the list of absent functions, not the names between, so the
  // test shows that the list runs on to fmi2SetString instead of stopping at the first one.
  EXPECT_TRUE(error.starts_with(wrongApi + ": binaries/linux64/room2.so does not export fmi2Instantiate, fmi2FreeInstance, "))
      << error;
  EXPECT_TRUE(error.ends_with(", fmi2SetString")) << error;
  std::string notElf = scratch.archive(
      "notelf.fmu", {{"modelDescription.xml", roomDescription(2)}, {"binaries/linux64/room2.so", "not a library"}});
  // Only the part before the loader's own wording is compared, as that text belongs to the
  // platform. The second openError runs only when the check fails, to print the whole message.
  EXPECT_TRUE(openError(notElf).starts_with(notElf + ": binaries/linux64/room2.so cannot be loaded: ")) << openError(notElf);
  // Covers refusals that come as late as loading the binary: the unpacked folder has to be gone
  // after those too.
  EXPECT_EQ(scratch.leftInTmp(), 0u);
}

}  // namespace
}  // namespace zup::fmu::testing
