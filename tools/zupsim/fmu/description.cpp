// tools/zupsim/fmu/description.cpp: reads modelDescription.xml (FMI 2.0 and 3.0) with pugixml.
#include "tools/zupsim/fmu/description.h"

#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <sstream>

namespace zup::fmu {
namespace {

// An element of an FMI 3 array may be served this many at most: past that a description is absurd.
constexpr uint64_t kMaxArrayElements = 1000000;

// Turns byte offsets into 1-based line numbers.
class LineTable {
 public:
  // Entry n of starts_ is the byte offset at which line n + 1 begins. The text "a\nb\n" gives 0, 2
  // and 4. The leading 0 gives even an empty text a first line.
  explicit LineTable(std::string_view text) {
    starts_.push_back(0);
    for (size_t i = 0; i < text.size(); ++i)
      if (text[i] == '\n') starts_.push_back(i + 1);
  }
  int lineOf(ptrdiff_t offset) const {
    if (offset < 0) return 0;
    auto it = std::upper_bound(starts_.begin(), starts_.end(), static_cast<size_t>(offset));
    return static_cast<int>(it - starts_.begin());
  }

 private:
  // Ascending by construction, which the binary search in lineOf() relies on.
  std::vector<size_t> starts_;
};

// Unit and range of a declared type.
struct TypeDefinition {
  std::string unit;
  // An empty bound means that none was declared, which differs from a bound of 0.
  std::optional<double> min, max;
};

// The FMI type names this binding serves, with what they are on the bus.
struct TypeRow {
  std::string_view fmiType;
  BusKind kind;
};
// Boolean and Enumeration share BusKind::Integer, so the kind alone can't tell which FMI function
// serves a variable. For that reason each variable also keeps its fmiType, which the FMI 2 binding
// groups by.
constexpr TypeRow kFmi2Types[] = {
    {"Real", BusKind::Real}, {"Integer", BusKind::Integer}, {"Boolean", BusKind::Integer},
    {"String", BusKind::Text}, {"Enumeration", BusKind::Integer},
};
// The widths are lost in BusKind: Int8 and UInt64 are both Integer here, and only fmiType still
// tells them apart. Binary and Clock are not in the table because readVariable3() sorts them out
// before it looks here.
constexpr TypeRow kFmi3Types[] = {
    {"Float32", BusKind::Real},    {"Float64", BusKind::Real},    {"Int8", BusKind::Integer},
    {"UInt8", BusKind::Integer},   {"Int16", BusKind::Integer},   {"UInt16", BusKind::Integer},
    {"Int32", BusKind::Integer},   {"UInt32", BusKind::Integer},  {"Int64", BusKind::Integer},
    {"UInt64", BusKind::Integer},  {"Boolean", BusKind::Integer}, {"String", BusKind::Text},
    {"Enumeration", BusKind::Integer},
};

template <size_t N>
const TypeRow* findType(const TypeRow (&rows)[N], std::string_view name) {
  // Matches the whole name, case included. The result points into one of the constant tables, so
  // it stays valid for the life of the program; null means the type is not served.
  for (const TypeRow& row : rows)
    if (row.fmiType == name) return &row;
  return nullptr;
}

struct CausalityName {
  std::string_view name;
  Causality causality;
};
// The XML spellings must match exactly; causalityAndVariability() turns any other non-empty text
// into an error.
constexpr CausalityName kCausalities[] = {
    {"parameter", Causality::Parameter}, {"calculatedParameter", Causality::CalculatedParameter},
    {"structuralParameter", Causality::StructuralParameter}, {"input", Causality::Input},
    {"output", Causality::Output}, {"local", Causality::Local}, {"independent", Causality::Independent},
};
struct VariabilityName {
  std::string_view name;
  Variability variability;
};
constexpr VariabilityName kVariabilities[] = {
    {"constant", Variability::Constant}, {"fixed", Variability::Fixed}, {"tunable", Variability::Tunable},
    {"discrete", Variability::Discrete}, {"continuous", Variability::Continuous},
};

std::vector<std::string> splitSpaces(std::string_view text) {
  std::vector<std::string> words;
  // Stream extraction takes any run of whitespace as one separator, so line breaks inside a long
  // start attribute do no harm, and an empty text gives no words.
  std::istringstream in{std::string(text)};
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::optional<double> parseDouble(std::string_view text) {
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must fill the whole text: "1.5x" stops at the x and is refused, as are an empty
  // text and a number too large for a double.
  if (ec != std::errc() || end != text.data() + text.size()) {
    // from_chars knows no "INF"; the schema's xs:double spells them so.
    if (text == "INF") return std::numeric_limits<double>::infinity();
    if (text == "-INF") return -std::numeric_limits<double>::infinity();
    return std::nullopt;
  }
  return value;
}

// An integer start value; an unsigned value past int64 is kept at the int64 maximum (the binding
// reads the FMU's own value anyway).
std::optional<int64_t> parseInteger(std::string_view text) {
  // Booleans are served as integers, so their start values come through here in words as well as
  // in digits.
  if (text == "true") return 1;
  if (text == "false") return 0;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc() && end == text.data() + text.size()) return value;
  // Second try, for values between the int64 and uint64 maxima: "18446744073709551615" overflows
  // the first parse, fits this one and comes back as 9223372036854775807. A number below the int64
  // minimum fails both, because the unsigned parse accepts no minus sign.
  uint64_t big = 0;
  auto [end2, ec2] = std::from_chars(text.data(), text.data() + text.size(), big);
  if (ec2 == std::errc() && end2 == text.data() + text.size()) return std::numeric_limits<int64_t>::max();
  return std::nullopt;
}

// Reads one document in a single pass of run(). The readers return false only after fail() or a
// helper that ends in it has set error_, so a false result can be passed straight up. The header
// comes first because fmiMajor decides how types and variables are read, and the types come before
// the variables because a declaredType is looked up as soon as its variable is read.
class Parser {
 public:
  Parser(std::string_view text, std::string fileName) : text_(text), lines_(text), file_(std::move(fileName)) {}

  std::variant<Description, Error> run() {
    pugi::xml_document document;
    // Node offsets refer to this buffer, and lines_ was built from the same text, so the two agree
    // on line numbers.
    pugi::xml_parse_result parsed = document.load_buffer(text_.data(), text_.size());
    if (!parsed)
      return Error{file_ + ":" + std::to_string(lines_.lineOf(parsed.offset)) + ": " + parsed.description()};
    pugi::xml_node root = document.child("fmiModelDescription");
    if (!root) return Error{file_ + ": the root element is not fmiModelDescription"};
    // The && chain fixes the order and stops at the first failure. Moving out_ away leaves the
    // parser spent, so run() serves for one call per object.
    if (readHeader(root) && readTypes(root.child("TypeDefinitions")) && readVariables(root.child("ModelVariables")))
      return std::move(out_);
    return *error_;
  }

 private:
  // Works only while the document in run() is alive, which holds for the readers because run()
  // calls them.
  int line(pugi::xml_node node) const { return lines_.lineOf(node.offset_debug()); }

  // Returns false so that a reader can report and leave in one statement: return fail(node,
  // "...").
  bool fail(pugi::xml_node node, const std::string& text) {
    error_ = Error{file_ + ":" + std::to_string(line(node)) + ": " + text};
    return false;
  }

  // An optional numeric attribute; false (with the error set) when it is there but no number.
  bool number(pugi::xml_node node, const char* name, std::optional<double>& value) {
    // An absent attribute leaves the value as it was. unitAndRange() depends on that: a bound
    // taken from the declared type survives unless the variable gives its own.
    pugi::xml_attribute attribute = node.attribute(name);
    if (!attribute) return true;
    value = parseDouble(attribute.value());
    if (!value) return fail(node, std::string(name) + "=\"" + attribute.value() + "\" is not a number");
    return true;
  }

  bool readHeader(pugi::xml_node root) {
    std::string version = root.attribute("fmiVersion").value();
    // Accepts "2.0" and patch forms such as "2.0.3", but not "2.1"; for FMI 3, anything that
    // begins with "3." passes.
    if (version == "2.0" || version.starts_with("2.0."))
      out_.info.fmiMajor = 2;
    else if (version.starts_with("3."))
      out_.info.fmiMajor = 3;
    else if (version.empty())
      return fail(root, "fmiModelDescription has no fmiVersion");
    else
      return fail(root, "FMI version \"" + version + "\" is not supported (2.0 and 3.0 are)");
    out_.info.modelName = root.attribute("modelName").value();
    // The two versions name the same thing differently; the binding hands the token back to the
    // FMU when it instantiates it.
    out_.token = root.attribute(out_.info.fmiMajor == 2 ? "guid" : "instantiationToken").value();
    if (!readCoSimulation(root)) return false;
    for (pugi::xml_node category : root.child("LogCategories").children("Category"))
      out_.logCategories.push_back(category.attribute("name").value());
    // Without a DefaultExperiment this is a null node. Its attributes all read as absent, so
    // number() succeeds and the three times stay unset.
    pugi::xml_node experiment = root.child("DefaultExperiment");
    return number(experiment, "startTime", out_.info.startTime) && number(experiment, "stopTime", out_.info.stopTime) &&
           number(experiment, "stepSize", out_.info.stepSize);
  }

  bool readCoSimulation(pugi::xml_node root) {
    pugi::xml_node coSimulation = root.child("CoSimulation");
    // An FMU that offers co-simulation beside other interfaces passes here. The other elements are
    // looked at only to say more exactly why the FMU can't be used.
    if (!coSimulation) {
      if (root.child("ModelExchange"))
        return fail(root, "the FMU offers model exchange only: model exchange is not supported yet (co-simulation is)");
      if (root.child("ScheduledExecution"))
        return fail(root, "the FMU offers scheduled execution only: scheduled execution is not supported yet (co-simulation is)");
      return fail(root, "the FMU has no CoSimulation element");
    }
    out_.modelIdentifier = coSimulation.attribute("modelIdentifier").value();
    // The identifier names the binary to load, so an empty one is refused here, where the message
    // can still point at a line.
    if (out_.modelIdentifier.empty()) return fail(coSimulation, "CoSimulation has no modelIdentifier");
    return true;
  }

  // FMI 2: <SimpleType name><Real unit min max/></SimpleType>; FMI 3: <Float64Type name unit min max/>.
  bool readTypes(pugi::xml_node definitions) {
    for (pugi::xml_node node : definitions.children()) {
      // Child lists can also hold nodes that are not elements, such as text; they carry no type.
      if (node.type() != pugi::node_element) continue;
      // From here on both versions look alike: body has the unit and range attributes, while the
      // name is always on the outer node.
      pugi::xml_node body = out_.info.fmiMajor == 2 ? node.first_child() : node;
      TypeDefinition type;
      type.unit = body.attribute("unit").value();
      if (!number(body, "min", type.min) || !number(body, "max", type.max)) return false;
      if (!enumerationRange(body, type)) return false;
      // A repeated name replaces the earlier definition.
      types_[node.attribute("name").value()] = type;
    }
    return true;
  }

  // An enumeration without min and max ranges over its items' values.
  bool enumerationRange(pugi::xml_node body, TypeDefinition& type) {
    std::string_view name = body.name();
    // The FMI 2 element is called Enumeration and the FMI 3 one EnumerationType; other types keep
    // just their written range.
    if (name != "Enumeration" && name != "EnumerationType") return true;
    // Items with the values 1, 2 and 4 give the range 1 to 4, in whatever order they stand.
    // Without a single valued item both stay empty, and so does the range.
    std::optional<double> low, high;
    for (pugi::xml_node item : body.children("Item")) {
      std::optional<double> value;
      if (!number(item, "value", value)) return false;
      if (!value) continue;
      low = low ? std::min(*low, *value) : *value;
      high = high ? std::max(*high, *value) : *value;
    }
    // Each bound is filled in on its own: with min="0" written and no max, the 0 stays and only
    // the maximum comes from the items.
    if (!type.min) type.min = low;
    if (!type.max) type.max = high;
    return true;
  }

  bool readVariables(pugi::xml_node variables) {
    if (out_.info.fmiMajor == 2) {
      for (pugi::xml_node node : variables.children("ScalarVariable"))
        if (!readScalarVariable(node)) return false;
      return true;
    }
    // A separate pass ahead of the variables, because an array may take its size from a parameter
    // declared further down.
    collectStructuralStarts(variables);
    for (pugi::xml_node node : variables.children())
      if (node.type() == pugi::node_element && !readVariable3(node)) return false;
    return true;
  }

  bool causalityAndVariability(pugi::xml_node node, Variable& variable) {
    // A missing attribute leaves the field as the caller set it. For FMI 3 that keeps the
    // variability chosen from the element's type.
    std::string_view causality = node.attribute("causality").value();
    if (!causality.empty()) {
      auto it = std::find_if(std::begin(kCausalities), std::end(kCausalities),
                             [&](const CausalityName& row) { return row.name == causality; });
      if (it == std::end(kCausalities)) return fail(node, "unknown causality \"" + std::string(causality) + "\"");
      variable.causality = it->causality;
    }
    std::string_view variability = node.attribute("variability").value();
    if (!variability.empty()) {
      auto it = std::find_if(std::begin(kVariabilities), std::end(kVariabilities),
                             [&](const VariabilityName& row) { return row.name == variability; });
      if (it == std::end(kVariabilities)) return fail(node, "unknown variability \"" + std::string(variability) + "\"");
      variable.variability = it->variability;
    }
    return true;
  }

  // Unit and range: the variable's own attributes over those of its declared type.
  bool unitAndRange(pugi::xml_node body, Variable& variable) {
    // The declared type goes in first and the variable's own attributes overwrite it afterwards;
    // the other way round, the type would win.
    if (pugi::xml_attribute declared = body.attribute("declaredType")) {
      auto it = types_.find(declared.value());
      if (it == types_.end())
        return fail(body, "the declared type \"" + std::string(declared.value()) + "\" is not defined");
      variable.unit = it->second.unit;
      variable.min = it->second.min;
      variable.max = it->second.max;
    }
    // Tests for the attribute, not for its text, so unit="" removes the unit inherited from the
    // type.
    if (pugi::xml_attribute unit = body.attribute("unit")) variable.unit = unit.value();
    return number(body, "min", variable.min) && number(body, "max", variable.max);
  }

  // The alternative stored in start follows variable.kind: string for Text, double for Real,
  // int64_t for Integer. Later code takes it out with std::get by that same rule, so a new kind
  // needs its own branch here.
  bool startValue(pugi::xml_node node, const Variable& variable, std::string_view text, std::optional<Value>& start) {
    if (variable.kind == BusKind::Text) {
      start = std::string(text);
      return true;
    }
    if (variable.kind == BusKind::Real) {
      std::optional<double> value = parseDouble(text);
      if (!value) return fail(node, "start=\"" + std::string(text) + "\" is not a number");
      start = *value;
      return true;
    }
    std::optional<int64_t> value = parseInteger(text);
    if (!value) return fail(node, "start=\"" + std::string(text) + "\" is not an integer");
    start = *value;
    return true;
  }

  // FMI 2: <ScalarVariable name valueReference causality variability><Real start/></ScalarVariable>.
  bool readScalarVariable(pugi::xml_node node) {
    Variable variable;
    variable.name = variable.fmiName = node.attribute("name").value();
    variable.description = node.attribute("description").value();
    variable.declarationLine = line(node);
    if (variable.name.empty()) return fail(node, "a ScalarVariable has no name");
    pugi::xml_node body;
    // Stays null until a child names a served type. Children such as annotations leave it null,
    // and the loop stops at the first match, so after the loop type and body are either both set
    // or both empty.
    const TypeRow* type = nullptr;
    for (pugi::xml_node child : node.children())
      if (child.type() == pugi::node_element && (type = findType(kFmi2Types, child.name()))) {
        body = child;
        break;
      }
    if (!type) return fail(node, "the ScalarVariable \"" + variable.name + "\" has no Real, Integer, Boolean, String or Enumeration element");
    variable.kind = type->kind;
    variable.fmiType = std::string(type->fmiType);
    // The defaults, element 0 of 1, are right for FMI 2, whose variables are all scalars.
    Slot slot;
    if (!valueReference(node, slot.valueReference) || !causalityAndVariability(node, variable) ||
        !unitAndRange(body, variable))
      return false;
    // No start attribute leaves variable.start empty, which is different from an empty string or a
    // zero.
    if (pugi::xml_attribute start = body.attribute("start"))
      if (!startValue(body, variable, start.value(), variable.start)) return false;
    // Variables and slots grow together: an index into one must mean the same variable in the
    // other. Nothing may fail between the two calls, which is why all checks come before them.
    out_.info.variables.push_back(std::move(variable));
    out_.slots.push_back(slot);
    return true;
  }

  bool valueReference(pugi::xml_node node, uint32_t& reference) {
    std::string_view text = node.attribute("valueReference").value();
    // Only digits that fit in 32 bits pass: "-1", "12a" and "4294967296" are refused.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), reference);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
      return fail(node, "valueReference=\"" + std::string(text) + "\" is not a value reference");
    return true;
  }

  // The start values of scalar integers by value reference, for dimensions that name a structural
  // parameter.
  void collectStructuralStarts(pugi::xml_node variables) {
    for (pugi::xml_node node : variables.children()) {
      uint32_t reference = 0;
      std::string_view text = node.attribute("valueReference").value();
      // Problems are passed over without a message here; for a variable that is served,
      // readVariable3() parses the reference again and reports them with a line.
      if (std::from_chars(text.data(), text.data() + text.size(), reference).ec != std::errc()) continue;
      // parseInteger() must consume the whole attribute, so an array's start such as "1 2 3" is
      // left out and a dimension can't refer to it.
      if (std::optional<int64_t> start = parseInteger(node.attribute("start").value()))
        structuralStarts_[reference] = *start;
    }
  }

  // The sizes of an FMI 3 array's dimensions: <Dimension start="3"/> or <Dimension valueReference="5"/>.
  bool dimensions(pugi::xml_node node, std::vector<uint64_t>& sizes) {
    uint64_t total = 1;
    for (pugi::xml_node dimension : node.children("Dimension")) {
      int64_t size = 0;
      // A fixed size wins: when start is present, a valueReference on the same Dimension is not
      // looked at.
      if (pugi::xml_attribute start = dimension.attribute("start")) {
        std::optional<int64_t> value = parseInteger(start.value());
        if (!value || *value < 0) return fail(dimension, "Dimension start=\"" + std::string(start.value()) + "\" is not a size");
        size = *value;
      } else {
        uint32_t reference = 0;
        if (!valueReference(dimension, reference)) return false;
        // Remembered so that BoundModel::setStart() can refuse to change the parameter. The
        // elements are laid out from its start value, and another value would leave them out of
        // step with the FMU's array.
        out_.sizeReferences.insert(reference);
        auto it = structuralStarts_.find(reference);
        // A negative start can't be a size and is reported like a reference that was not found.
        // Zero is accepted and gives an array without elements.
        if (it == structuralStarts_.end() || it->second < 0)
          return fail(dimension, "the Dimension's value reference " + std::to_string(reference) +
                                     " names no variable with a size as its start value");
        size = it->second;
      }
      sizes.push_back(static_cast<uint64_t>(size));
      total *= static_cast<uint64_t>(size);
      if (total > kMaxArrayElements)
        return fail(node, "the array \"" + std::string(node.attribute("name").value()) + "\" has more than " +
                              std::to_string(kMaxArrayElements) + " elements");
    }
    return true;
  }

  // "[2,3]" for the element at [flat] (row-major) of an array with [sizes].
  static std::string elementSuffix(const std::vector<uint64_t>& sizes, uint64_t flat) {
    std::vector<uint64_t> index(sizes.size());
    // Runs from the last dimension, which varies fastest, to the first. The test comes before the
    // decrement, so the unsigned d ends cleanly after 0.
    for (size_t d = sizes.size(); d-- > 0;) {
      // For sizes 2 and 3 and flat 5: the last index is 5 % 3 + 1 = 3 and leaves 5 / 3 = 1, then
      // the first is 1 % 2 + 1 = 2, giving "[2,3]". No size is zero here, since an array with a
      // zero size has no elements to name.
      index[d] = flat % sizes[d] + 1;
      flat /= sizes[d];
    }
    std::string suffix = "[";
    for (size_t d = 0; d < index.size(); ++d) {
      if (d) suffix += ',';
      suffix += std::to_string(index[d]);
    }
    return suffix + "]";
  }

  // The start texts of an FMI 3 variable, one for each element: the start attribute's words, or
  // for a String the values of its <Start value=""/> children.
  static std::vector<std::string> startTexts(pugi::xml_node node, const Variable& variable) {
    std::vector<std::string> texts;
    // Strings may contain spaces, so they can't be split into words like numbers and come from
    // child elements instead.
    if (variable.kind == BusKind::Text) {
      for (pugi::xml_node start : node.children("Start")) texts.push_back(start.attribute("value").value());
      return texts;
    }
    return splitSpaces(node.attribute("start").value());
  }

  // FMI 3: <Float64 name valueReference ... start><Dimension/>...<Alias name/>...</Float64>.
  bool readVariable3(pugi::xml_node node) {
    std::string_view element = node.name();
    // These are listed in leftOut rather than refused, so an FMU that has them can still be used
    // for its other variables. They leave before the name and reference checks.
    if (element == "Binary" || element == "Clock") {
      out_.leftOut.push_back(std::string(element) + " " + node.attribute("name").value() + " (line " +
                             std::to_string(line(node)) + ")");
      return true;
    }
    const TypeRow* type = findType(kFmi3Types, element);
    if (!type) return fail(node, "unknown variable element <" + std::string(element) + ">");
    Variable variable;
    variable.fmiName = node.attribute("name").value();
    if (variable.fmiName.empty()) return fail(node, "a " + std::string(element) + " variable has no name");
    variable.kind = type->kind;
    variable.fmiType = std::string(type->fmiType);
    variable.description = node.attribute("description").value();
    // The default depends on the type and must be set before causalityAndVariability(), which
    // replaces it only when the attribute is there.
    variable.variability = element.starts_with("Float") ? Variability::Continuous : Variability::Discrete;
    variable.declarationLine = line(node);
    Slot slot;
    std::vector<uint64_t> sizes;
    if (!valueReference(node, slot.valueReference) || !causalityAndVariability(node, variable) ||
        !unitAndRange(node, variable) || !dimensions(node, sizes))
      return false;
    // A scalar has no sizes and keeps 1. Sizes 2 and 3 give 6, and any size of 0 gives 0.
    slot.elements = 1;
    for (uint64_t size : sizes) slot.elements *= size;
    std::vector<std::optional<Value>> starts(slot.elements);
    std::vector<std::string> texts = startTexts(node, variable);
    // Texts and elements pair up by position. Elements past the last text keep no start value, and
    // texts past the last element are not read.
    for (size_t i = 0; i < texts.size() && i < starts.size(); ++i)
      if (!startValue(node, variable, texts[i], starts[i])) return false;
    addElements(variable, slot, sizes, starts, variable.fmiName, variable.declarationLine);
    // An alias gets variables of its own under its own name and line, but with the same slot, so
    // both names lead to one value in the FMU. An alias of an array is spread over all its
    // elements too.
    for (pugi::xml_node alias : node.children("Alias")) {
      Variable named = variable;
      if (pugi::xml_attribute description = alias.attribute("description")) named.description = description.value();
      addElements(named, slot, sizes, starts, alias.attribute("name").value(), line(alias));
    }
    return true;
  }

  void addElements(const Variable& variable, Slot slot, const std::vector<uint64_t>& sizes,
                   const std::vector<std::optional<Value>>& starts, const std::string& name, int declarationLine) {
    // An array of size 0 adds nothing, so it has no name that could be found.
    for (size_t i = 0; i < slot.elements; ++i) {
      Variable scalar = variable;
      // For "x" with sizes 2 and 3, i = 5 becomes "x[2,3]" with element 5 of 6. A scalar keeps its
      // plain name, without "[1]".
      scalar.name = scalar.fmiName = sizes.empty() ? name : name + elementSuffix(sizes, i);
      scalar.start = starts[i];
      scalar.declarationLine = declarationLine;
      // slot is this function's own copy, so changing its element doesn't reach the caller, who
      // passes the same slot again for each alias.
      slot.element = i;
      out_.info.variables.push_back(std::move(scalar));
      out_.slots.push_back(slot);
    }
  }

  // A view, not a copy: the caller's text must outlive the parser.
  std::string_view text_;
  LineTable lines_;
  std::string file_;
  Description out_;
  std::optional<Error> error_;
  std::map<std::string, TypeDefinition, std::less<>> types_;
  // Filled for FMI 3 only, by collectStructuralStarts(), before any dimension is read.
  std::map<uint32_t, int64_t> structuralStarts_;
};

}  // namespace

std::variant<Description, Error> parseDescription(std::string_view text, const std::string& fileName) {
  // The result owns its strings, so the text may go away once this returns.
  return Parser(text, fileName).run();
}

std::variant<Description, Error> readDescription(const std::filesystem::path& file) {
  // Binary mode keeps the bytes as they are in the file, so pugixml deals with encoding and line
  // ends itself.
  std::ifstream in(file, std::ios::binary);
  if (!in) return Error{"the FMU has no " + file.filename().string()};
  std::ostringstream text;
  text << in.rdbuf();
  // The temporary text lives until the call has returned, which is as long as the parser's view of
  // it is needed. An empty file arrives as an empty text and fails as an XML error.
  return parseDescription(text.str(), file.filename().string());
}

}  // namespace zup::fmu
