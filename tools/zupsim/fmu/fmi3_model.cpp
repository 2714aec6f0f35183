// tools/zupsim/fmu/fmi3_model.cpp: the FMI 3.0 co-simulation binding.
#include <limits>
#include <tuple>
#include <type_traits>

#include "fmi3Functions.h"
#include "tools/zupsim/fmu/bound_model.h"

namespace zup::fmu {
namespace {

// The FMI 3 types this binding serves, in the order of Type3 (ORDER TYPE3). Enumerations are Int64.
#define ZUP_FMI3_TYPES(X) \
  X(Float32) X(Float64) X(Int8) X(UInt8) X(Int16) X(UInt16) X(Int32) X(UInt32) X(Int64) X(UInt64) X(Boolean) X(String)

// Binds an FMI 3.0 co-simulation FMU to the Model interface; one macro list of types generates the
// enum, the function table, the access overloads and the value caches, so they keep the same
// order. bindFmi3 resolves the functions and builds an Fmi3Model, whose constructor lays out one
// cache per type and gives each variable a place in it. Writes go through the cache to the FMU,
// and reads are served from the cache, which fetchAll refreshes. The calls run instantiate,
// enterInitialization, exitInitialization, then doStep; a failure in one of these, or a
// termination, ends stepping.
enum class Type3 : uint8_t {
#define ZUP_ENUM(T) T,
  ZUP_FMI3_TYPES(ZUP_ENUM)
#undef ZUP_ENUM
};

// The match is exact and case-sensitive against the names in the type list; whatever matches none
// of them is handled as Int64.
Type3 typeOf(const std::string& fmiType) {
#define ZUP_MATCH(T) \
  if (fmiType == #T) return Type3::T;
  ZUP_FMI3_TYPES(ZUP_MATCH)
#undef ZUP_MATCH
  return Type3::Int64;  // Enumeration
}

// Every function of the FMU this binding calls, resolved once by open().
struct Fmi3Api {
  fmi3InstantiateCoSimulationTYPE* instantiate = nullptr;
  fmi3FreeInstanceTYPE* freeInstance = nullptr;
  fmi3SetDebugLoggingTYPE* setDebugLogging = nullptr;
  fmi3EnterInitializationModeTYPE* enterInitializationMode = nullptr;
  fmi3ExitInitializationModeTYPE* exitInitializationMode = nullptr;
  fmi3TerminateTYPE* terminate = nullptr;
  fmi3DoStepTYPE* doStep = nullptr;
#define ZUP_FIELDS(T)                  \
  fmi3Get##T##TYPE* get##T = nullptr; \
  fmi3Set##T##TYPE* set##T = nullptr;
  ZUP_FMI3_TYPES(ZUP_FIELDS)
#undef ZUP_FIELDS
};

// Tries every function before giving up, so one error lists all the missing names. The getters and
// setters of all the types are required, even those of types the model has no variable of.
std::optional<Error> resolveApi(Library& library, Fmi3Api& api) {
  std::string missing;
  library.resolve("fmi3InstantiateCoSimulation", api.instantiate, missing);
  library.resolve("fmi3FreeInstance", api.freeInstance, missing);
  library.resolve("fmi3SetDebugLogging", api.setDebugLogging, missing);
  library.resolve("fmi3EnterInitializationMode", api.enterInitializationMode, missing);
  library.resolve("fmi3ExitInitializationMode", api.exitInitializationMode, missing);
  library.resolve("fmi3Terminate", api.terminate, missing);
  library.resolve("fmi3DoStep", api.doStep, missing);
#define ZUP_RESOLVE(T)                              \
  library.resolve("fmi3Get" #T, api.get##T, missing); \
  library.resolve("fmi3Set" #T, api.set##T, missing);
  ZUP_FMI3_TYPES(ZUP_RESOLVE)
#undef ZUP_RESOLVE
  if (missing.empty()) return std::nullopt;
  return Error{library.shownAs() + " does not export " + missing};
}

// getValues and setValues by C type: the FMI 3 types are distinct C types, so overloads pick the call.
#define ZUP_ACCESS(T)                                                                                   \
  fmi3Status getValues(const Fmi3Api& api, fmi3Instance instance, const fmi3ValueReference* refs,       \
                       size_t nRefs, fmi3##T* values, size_t nValues) {                                  \
    return api.get##T(instance, refs, nRefs, values, nValues);                                           \
  }                                                                                                     \
  fmi3Status setValues(const Fmi3Api& api, fmi3Instance instance, const fmi3ValueReference* refs,       \
                       size_t nRefs, const fmi3##T* values, size_t nValues) {                            \
    return api.set##T(instance, refs, nRefs, values, nValues);                                           \
  }
ZUP_FMI3_TYPES(ZUP_ACCESS)
#undef ZUP_ACCESS

const char* statusName(fmi3Status status) {
  switch (status) {
    case fmi3OK: return "fmi3OK";
    case fmi3Warning: return "fmi3Warning";
    case fmi3Discard: return "fmi3Discard";
    case fmi3Error: return "fmi3Error";
    case fmi3Fatal: return "fmi3Fatal";
  }
  // Reached when the FMU's C code returns a number that is none of the enumerators.
  return "an unknown status";
}

// A warning still counts as success; fmi3Discard does not, so callers have to deal with it as a
// failure.
bool succeeded(fmi3Status status) { return status == fmi3OK || status == fmi3Warning; }

// The cached values of one type: each value reference's values (an array's, row-major) lie at its
// offset, one after the other, as fmi3Get* gives them for all the references at once.
template <class T>
struct Group3 {
  std::vector<fmi3ValueReference> refs;
  std::vector<size_t> offsets;  // by position in refs
  std::vector<size_t> sizes;    // by position in refs
  std::unique_ptr<T[]> values;  // not a vector: fmi3Boolean is bool
  size_t count = 0;
};

// Where a variable's value sits: its type, its reference's position in the group, its value's index.
struct Place {
  Type3 type;
  uint32_t ref;
  uint32_t value;
};

// A variable index leads through places_ to a type's group and from there to one cached value.
// running_ is set by exitInitialization and cleared by check() or a termination; fatal_ records
// that the instance must not be called again.
class Fmi3Model final : public BoundModel {
 public:
  // layOut() reads the description the base has taken over and fills this class's own members, so
  // it has to run in the body, after both are constructed.
  Fmi3Model(Unpacked unpacked, const Fmi3Api& api) : BoundModel(std::move(unpacked)), api_(api) { layOut(); }

  ~Fmi3Model() override {
    if (!instance_) return;
    // running_ is still true only if initialisation completed and no later step failed or ended
    // the simulation, so an instance that already stopped is not terminated again.
    if (running_) api_.terminate(instance_);
    // FMI allows no further call on an instance after fmi3Fatal, not even to free it.
    if (!fatal_) api_.freeInstance(instance_);
  }

  StepOutcome doStep(double currentTime, double step) override {
    // Whatever the step comes to, the cached values no longer count as current.
    fresh_ = false;
    if (!running_) return {StepOutcome::Kind::Failed, false, "the model is not running"};
    // Messages from earlier calls must not turn up in this step's outcome; logMessage() collects
    // new ones while the FMU runs.
    if (!problems_.empty()) problems_.clear();
    fmi3Boolean eventNeeded = false, terminate = false, earlyReturn = false;
    fmi3Float64 lastSuccessfulTime = 0;
    // fmi3True promises the FMU that the simulation will not go back to a time before currentTime,
    // which lets it drop older state.
    fmi3Status status = api_.doStep(instance_, currentTime, step, fmi3True, &eventNeeded, &terminate, &earlyReturn,
                                    &lastSuccessfulTime);
    if (succeeded(status) && !terminate) return {StepOutcome::Kind::Ok, eventNeeded, {}};
    return stepProblem(status, eventNeeded, terminate);
  }

  // The FMU's log callback: "category: message" to the sink; a warning or worse also becomes the
  // outcome of the call under way.
  static void logMessage(fmi3InstanceEnvironment environment, fmi3Status status, fmi3String category,
                         fmi3String message) {
    // The environment is the `this` that instantiate() handed to the FMU, so the model must stay
    // at the same address while the instance lives.
    auto* self = static_cast<Fmi3Model*>(environment);
    // Building a std::string from a null pointer is undefined, hence the guards on both texts.
    std::string text = message ? message : "";
    // Relies on fmi3Status rising with severity, from fmi3OK through fmi3Warning to fmi3Fatal.
    if (status >= fmi3Warning) self->noteProblem(text);
    self->log(std::string(category ? category : "") + ": " + text);
  }

 private:
  template <class F>
  void visit(Type3 type, F&& f) {
    switch (type) {
#define ZUP_CASE(T) \
  case Type3::T: f(std::get<int(Type3::T)>(groups_)); break;
      ZUP_FMI3_TYPES(ZUP_CASE)
#undef ZUP_CASE
    }
  }
  template <class F>
  void visitAll(F&& f) {
#define ZUP_EACH(T) f(std::get<int(Type3::T)>(groups_));
    ZUP_FMI3_TYPES(ZUP_EACH)
#undef ZUP_EACH
  }

  // One reference for each distinct value reference of each type; aliases and the elements of one
  // array share it.
  void layOut() {
    // Two passes: the first finds the references and each group's total count, the second fills in
    // value indexes and start values once the arrays exist. Example: a Float64 array of 3 elements
    // followed by a scalar and its alias gives offsets 0 and 3, sizes 3 and 1, and count 4; the
    // scalar and the alias both get value index 3.
    const auto& variables = description_.info.variables;
    // The key includes the type, so the same number used under two types gets a reference in each
    // group.
    std::map<std::pair<Type3, uint32_t>, uint32_t> seen;
    for (size_t i = 0; i < variables.size(); ++i) {
      Type3 type = typeOf(variables[i].fmiType);
      const Slot& slot = description_.slots[i];
      uint32_t position = 0;
      visit(type, [&](auto& group) {
        // The size is taken before the push, so it is the new reference's position; for a
        // reference already seen, emplace changes nothing and returns the earlier position.
        auto [it, added] = seen.emplace(std::pair{type, slot.valueReference}, static_cast<uint32_t>(group.refs.size()));
        if (added) {
          group.refs.push_back(slot.valueReference);
          group.offsets.push_back(group.count);
          group.sizes.push_back(slot.elements);
          group.count += slot.elements;
        }
        position = it->second;
      });
      // The value index stays 0 until the second pass.
      places_.push_back({type, position, 0});
    }
    visitAll([](auto& group) {
      using T = std::remove_reference_t<decltype(group.values[0])>;
      // make_unique zeroes the array, so until a fetch the numbers are 0, the Booleans false and
      // the String pointers null.
      group.values = std::make_unique<T[]>(group.count);
    });
    // Indexed exactly like the String group's values, so a Place works for both.
    texts_.resize(std::get<int(Type3::String)>(groups_).count);
    warned_.assign(variables.size(), false);
    for (size_t i = 0; i < variables.size(); ++i) {
      Place& place = places_[i];
      visit(place.type, [&](auto& group) {
        place.value = static_cast<uint32_t>(group.offsets[place.ref] + description_.slots[i].element);
      });
      // Only fills the cache; nothing is sent to the FMU here, as no instance exists yet.
      if (variables[i].start) store(place, *variables[i].start);
    }
  }

  // The value must hold the alternative its type calls for (text, double for the floats, int64_t
  // for the rest), or std::get throws.
  void store(Place place, const Value& value) {
    if (place.type == Type3::String) {
      // Text is owned by texts_; the group's own pointers are only written by a fetch.
      texts_[place.value] = std::get<std::string>(value);
      return;
    }
    visit(place.type, [&](auto& group) {
      using T = std::remove_reference_t<decltype(group.values[0])>;
      // Never reached at run time, but visit() compiles this lambda for String too, and the
      // numeric casts below would not compile for a pointer.
      if constexpr (std::is_same_v<T, fmi3String>) {
      } else if constexpr (std::is_same_v<T, fmi3Boolean>) {
        group.values[place.value] = std::get<int64_t>(value) != 0;
      } else if constexpr (std::is_floating_point_v<T>) {
        group.values[place.value] = static_cast<T>(std::get<double>(value));
      } else {
        // No range check happens here, so the value has to fit T beforehand: 300 would end up as
        // 44 in an Int8.
        group.values[place.value] = static_cast<T>(std::get<int64_t>(value));
      }
    });
  }

  std::optional<Error> instantiate(double) override {
    // FMI 3 wants the resource path to end with a separator.
    std::string resources = (folder_->path() / "resources").string() + "/";
    // Asks for no event mode and no early return, and passes no intermediate-update callback, so
    // each doStep is a plain step over the whole interval.
    instance_ = api_.instantiate(description_.info.modelName.c_str(), description_.token.c_str(), resources.c_str(),
                                 false, options_.debugLogging, false, false, nullptr, 0, this, &Fmi3Model::logMessage,
                                 nullptr);
    if (!instance_) return Error{problemsOr("fmi3InstantiateCoSimulation failed")};
    return check(setDebugLogging(), "fmi3SetDebugLogging");
  }

  // With debug logging, every category the FMU declares; without, those of its errors and warnings.
  fmi3Status setDebugLogging() {
    std::vector<fmi3String> categories;
    for (const std::string& category : description_.logCategories)
      if (options_.debugLogging || category.starts_with("logStatus")) categories.push_back(category.c_str());
    // In FMI 3 an empty category list means all categories, so calling with none here would switch
    // on the logging that was not asked for.
    if (!options_.debugLogging && categories.empty()) return fmi3OK;
    return api_.setDebugLogging(instance_, true, categories.size(), categories.data());
  }

  std::optional<Error> enterInitialization(double startTime) override {
    const std::optional<double>& stop = description_.info.stopTime;
    // No tolerance is given (false, 0.0); the 0.0 for a missing stop time is ignored because the
    // flag before it is false.
    return check(api_.enterInitializationMode(instance_, false, 0.0, startTime, stop.has_value(), stop.value_or(0.0)),
                 "fmi3EnterInitializationMode");
  }

  std::optional<Error> exitInitialization() override {
    if (auto error = check(api_.exitInitializationMode(instance_), "fmi3ExitInitializationMode")) return error;
    // Set only after success: from here on doStep() is accepted and the destructor terminates the
    // instance.
    running_ = true;
    return std::nullopt;
  }

  // Passes success through untouched; a failure also stops the model, so later steps are refused
  // and the destructor skips terminate.
  std::optional<Error> check(fmi3Status status, const char* call) {
    if (succeeded(status)) return std::nullopt;
    if (status == fmi3Fatal) fatal_ = true;
    running_ = false;
    return Error{problemsOr(std::string(call) + " returned " + statusName(status))};
  }

  StepOutcome stepProblem(fmi3Status status, bool eventNeeded, bool terminate) {
    // A requested end is not a failure, even when the step itself was discarded: fmi3Discard with
    // terminate gives Terminated, while fmi3Error with terminate gives Failed.
    if (terminate && (succeeded(status) || status == fmi3Discard)) {
      running_ = false;
      return {StepOutcome::Kind::Terminated, eventNeeded, problems_};
    }
    std::string fallback = std::string("fmi3DoStep returned ") + statusName(status);
    // Called for its effect on running_ and fatal_; the Error it returns is dropped in favour of
    // the outcome below.
    check(status, "fmi3DoStep");
    return {StepOutcome::Kind::Failed, eventNeeded, problemsOr(fallback)};
  }

  // Writes the whole array (or scalar) the variable belongs to, from the cache.
  std::optional<Error> write(size_t index, const Value& value) override {
    Place place = places_[index];
    // Stored first because the call sends the reference's whole range from the cache: setting x[2]
    // of a 3-element array sends all three values, with the neighbours as cached.
    store(place, value);
    if (!problems_.empty()) problems_.clear();
    fmi3Status status = fmi3OK;
    visit(place.type, [&](auto& group) {
      using T = std::remove_reference_t<decltype(group.values[0])>;
      size_t offset = group.offsets[place.ref], size = group.sizes[place.ref];
      if constexpr (std::is_same_v<T, fmi3String>) {
        std::vector<fmi3String> texts;
        // The pointers borrow from texts_, which does not change during the call.
        for (size_t i = 0; i < size; ++i) texts.push_back(texts_[offset + i].c_str());
        status = setValues(api_, instance_, &group.refs[place.ref], 1, texts.data(), size);
      } else {
        status = setValues(api_, instance_, &group.refs[place.ref], 1, &group.values[offset], size);
      }
    });
    if (succeeded(status)) return std::nullopt;
    fresh_ = false;  // the cache may now hold a value the FMU refused
    return Error{problemsOr(std::string("the FMU refused the value (") + statusName(status) + ")")};
  }

  void fetchAll() override {
    // Before instantiation the cache keeps the start values, and after a fatal error the FMU may
    // not be called.
    if (!instance_ || fatal_) return;
    visitAll([&](auto& group) {
      if (group.refs.empty()) return;
      fmi3Status status = getValues(api_, instance_, group.refs.data(), group.refs.size(), group.values.get(), group.count);
      if (!succeeded(status)) {
        // Leaves only this group's lambda; the remaining types are still read.
        fetchFailed("reading the FMU's values", statusName(status));
        return;
      }
      using T = std::remove_reference_t<decltype(group.values[0])>;
      if constexpr (std::is_same_v<T, fmi3String>)
        for (size_t i = 0; i < group.count; ++i) texts_[i] = group.values[i] ? group.values[i] : "";
    });
  }

  Value read(size_t index) const override {
    Place place = places_[index];
    if (place.type == Type3::String) return texts_[place.value];
    Value value;
    // visit() is not const; the lambda only reads, so the cast changes nothing.
    const_cast<Fmi3Model*>(this)->visit(place.type, [&](auto& group) {
      using T = std::remove_reference_t<decltype(group.values[0])>;
      T raw = group.values[place.value];
      if constexpr (std::is_same_v<T, fmi3String>) {
      } else if constexpr (std::is_floating_point_v<T>) {
        value = static_cast<double>(raw);
      } else if constexpr (std::is_same_v<T, fmi3UInt64>) {
        value = saturated(index, raw);
      } else {
        // All types left here fit int64_t, UInt32 included; a Boolean becomes 0 or 1.
        value = static_cast<int64_t>(raw);
      }
    });
    return value;
  }

  // A UInt64 past the largest int64 is served as that largest value; the log says so, once per variable.
  int64_t saturated(size_t index, uint64_t raw) const {
    constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    // 9223372036854775807 is returned as it is; 9223372036854775808 comes back as
    // 9223372036854775807, with a log line the first time.
    if (raw <= kMax) return static_cast<int64_t>(raw);
    if (!warned_[index]) {
      warned_[index] = true;
      log("zupsim: " + description_.info.variables[index].name + " is " + std::to_string(raw) +
          ", above the largest 64-bit integer; it is served as " + std::to_string(kMax));
    }
    return static_cast<int64_t>(kMax);
  }

  Fmi3Api api_;
  // Null until instantiate() succeeds.
  fmi3Instance instance_ = nullptr;
  std::vector<Place> places_;  // by variable index
#define ZUP_GROUP(T) Group3<fmi3##T>,
  // The list leaves a trailing comma, which the nullptr_t member absorbs; no Type3 value indexes
  // it.
  std::tuple<ZUP_FMI3_TYPES(ZUP_GROUP) std::nullptr_t> groups_;  // by Type3; the last member closes the list
#undef ZUP_GROUP
  std::vector<std::string> texts_;     // copies of the String group's values
  mutable std::vector<bool> warned_;   // by variable index: its saturation was logged
};

}  // namespace

std::variant<std::unique_ptr<Model>, Error> bindFmi3(Unpacked unpacked) {
  Fmi3Api api;
  // Resolved before unpacked is moved away. The pointers stay valid after the move, since only
  // ownership of the Library changes hands, not its dlopen handle.
  if (auto error = resolveApi(*unpacked.library, api)) return *error;
  return std::unique_ptr<Model>(std::make_unique<Fmi3Model>(std::move(unpacked), api));
}

}  // namespace zup::fmu
