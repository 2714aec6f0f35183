// tools/zupsim/fmu/fmi2_model.cpp: the FMI 2.0 co-simulation binding.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "fmi2Functions.h"
#include "tools/zupsim/fmu/bound_model.h"

namespace zup::fmu {
namespace {

// Every function of the FMU this binding calls, resolved once by open().
struct Fmi2Api {
  // Null until resolveApi() fills them in. bindFmi2() makes a model only after that has succeeded,
  // so the model calls them without testing for null.
  fmi2InstantiateTYPE* instantiate = nullptr;
  fmi2FreeInstanceTYPE* freeInstance = nullptr;
  fmi2SetDebugLoggingTYPE* setDebugLogging = nullptr;
  fmi2SetupExperimentTYPE* setupExperiment = nullptr;
  fmi2EnterInitializationModeTYPE* enterInitializationMode = nullptr;
  fmi2ExitInitializationModeTYPE* exitInitializationMode = nullptr;
  fmi2TerminateTYPE* terminate = nullptr;
  fmi2DoStepTYPE* doStep = nullptr;
  fmi2GetBooleanStatusTYPE* getBooleanStatus = nullptr;
  fmi2GetRealTYPE* getReal = nullptr;
  fmi2GetIntegerTYPE* getInteger = nullptr;
  fmi2GetBooleanTYPE* getBoolean = nullptr;
  fmi2GetStringTYPE* getString = nullptr;
  fmi2SetRealTYPE* setReal = nullptr;
  fmi2SetIntegerTYPE* setInteger = nullptr;
  fmi2SetBooleanTYPE* setBoolean = nullptr;
  fmi2SetStringTYPE* setString = nullptr;
};

std::optional<Error> resolveApi(Library& library, Fmi2Api& api) {
  // One string is shared by all the lookups and tested only after the last, so the search doesn't
  // stop at the first function that can't be found.
  std::string missing;
  library.resolve("fmi2Instantiate", api.instantiate, missing);
  library.resolve("fmi2FreeInstance", api.freeInstance, missing);
  library.resolve("fmi2SetDebugLogging", api.setDebugLogging, missing);
  library.resolve("fmi2SetupExperiment", api.setupExperiment, missing);
  library.resolve("fmi2EnterInitializationMode", api.enterInitializationMode, missing);
  library.resolve("fmi2ExitInitializationMode", api.exitInitializationMode, missing);
  library.resolve("fmi2Terminate", api.terminate, missing);
  library.resolve("fmi2DoStep", api.doStep, missing);
  library.resolve("fmi2GetBooleanStatus", api.getBooleanStatus, missing);
  library.resolve("fmi2GetReal", api.getReal, missing);
  library.resolve("fmi2GetInteger", api.getInteger, missing);
  library.resolve("fmi2GetBoolean", api.getBoolean, missing);
  library.resolve("fmi2GetString", api.getString, missing);
  library.resolve("fmi2SetReal", api.setReal, missing);
  library.resolve("fmi2SetInteger", api.setInteger, missing);
  library.resolve("fmi2SetBoolean", api.setBoolean, missing);
  library.resolve("fmi2SetString", api.setString, missing);
  if (missing.empty()) return std::nullopt;
  return Error{library.shownAs() + " does not export " + missing};
}

// The file URI of [folder], with a trailing "/", characters outside the URI's unreserved set
// percent-encoded.
std::string resourceUri(const std::filesystem::path& folder) {
  std::string uri = "file://";
  for (unsigned char c : folder.string() + "/") {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      // Room for the percent sign, two hex digits and the terminating zero.
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      uri += escaped;
    }
  }
  return uri;
}

const char* statusName(fmi2Status status) {
  switch (status) {
    case fmi2OK: return "fmi2OK";
    case fmi2Warning: return "fmi2Warning";
    case fmi2Discard: return "fmi2Discard";
    case fmi2Error: return "fmi2Error";
    case fmi2Fatal: return "fmi2Fatal";
    case fmi2Pending: return "fmi2Pending";
  }
  // The status comes from foreign code and may be a number outside the enum, so the switch alone
  // is not enough.
  return "an unknown status";
}

// The four FMI 2 types; a variable's values live in the group of its type.
enum class Group2 : uint8_t { Real, Integer, Boolean, String };

// Follows the type name and not the BusKind, because Boolean and Integer share a kind but have
// separate FMI functions.
Group2 groupOf(const std::string& fmiType) {
  if (fmiType == "Real") return Group2::Real;
  if (fmiType == "Boolean") return Group2::Boolean;
  if (fmiType == "String") return Group2::String;
  return Group2::Integer;  // Integer, Enumeration
}

// Where a variable's value sits in its group's cache; aliases share one place.
struct Place {
  // Together the two fields select refs_[group][position] and the same position in that group's
  // value vector.
  Group2 group;
  uint32_t position;
};

// Keeps one cache vector per FMI type, parallel to that type's list of value references, so a
// whole type can be fetched in one call. layOut() fixes the places at construction. BoundModel
// then drives the instance through instantiate(), write(), enterInitialization() and
// exitInitialization(), and afterwards value() calls fetchAll() when the cache is stale and read()
// for the answer.
class Fmi2Model final : public BoundModel {
 public:
  // layOut() needs description_, which the base class has taken over by the time this body runs.
  Fmi2Model(Unpacked unpacked, const Fmi2Api& api) : BoundModel(std::move(unpacked)), api_(api) { layOut(); }

  ~Fmi2Model() override {
    // Null when initialize() was never called or instantiation failed; then there is nothing to
    // end.
    if (!instance_) return;
    // The FMU may still log during these calls. The object's members are intact in the destructor
    // body, so logger() can use them, and the library is unloaded only later, with the base class.
    if (running_) api_.terminate(instance_);
    if (!fatal_) api_.freeInstance(instance_);
  }

  StepOutcome doStep(double currentTime, double step) override {
    // Set before anything can return, so that after a failed step too the next value() asks again
    // rather than trusting the old instant.
    fresh_ = false;
    if (!running_) return {StepOutcome::Kind::Failed, false, "the model is not running"};
    if (!problems_.empty()) problems_.clear();
    // The last argument promises the FMU that it won't be set back to a state before currentTime.
    fmi2Status status = api_.doStep(instance_, currentTime, step, fmi2True);
    // A warning is a success: its messages went to the log, and the step's outcome stays the
    // default one.
    if (status == fmi2OK || status == fmi2Warning) return {};
    return stepProblem(status);
  }

  // The FMU's logger: formats the message and sends "category: message" to the sink; messages
  // with a warning or worse also become the outcome of the call under way.
  static void logger(fmi2ComponentEnvironment environment, fmi2String, fmi2Status status, fmi2String category,
                     fmi2String message, ...) {
    // The environment is the this pointer that instantiate() put into callbacks_.
    auto* self = static_cast<Fmi2Model*>(environment);
    std::va_list args;
    va_start(args, message);
    std::string text = format(message, args);
    va_end(args);
    // Relies on the order of the FMI enum, in which fmi2OK is the lowest value and fmi2Warning the
    // next.
    if (status >= fmi2Warning) self->noteProblem(text);
    self->log(std::string(category ? category : "") + ": " + text);
  }

 private:
  static std::string format(const char* message, std::va_list args) {
    if (!message) return "";
    std::va_list copy;
    // The first vsnprintf() uses up the list it is given. It works on a copy so that args is still
    // unread for a second pass.
    va_copy(copy, args);
    char small[512];
    int n = std::vsnprintf(small, sizeof small, message, copy);
    va_end(copy);
    // A negative result means that formatting failed; the raw message is better than none.
    if (n < 0) return message;
    // n doesn't count the terminating zero, so 511 characters still fit in the buffer and 512 do
    // not.
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
    // One byte more for the zero that vsnprintf() writes, cut off again below: 600 characters take
    // a buffer of 601.
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), message, args);
    text.resize(static_cast<size_t>(n));
    return text;
  }

  // Gives every variable its place: one per distinct value reference of each type.
  void layOut() {
    const auto& variables = description_.info.variables;
    // The type is part of the key because in FMI 2 a Real and an Integer may carry the same value
    // reference and still be different variables.
    std::map<std::pair<Group2, uint32_t>, uint32_t> seen;
    for (size_t i = 0; i < variables.size(); ++i) {
      Group2 group = groupOf(variables[i].fmiType);
      uint32_t reference = description_.slots[i].valueReference;
      // The candidate position is the current length of the group's list. If the key is known,
      // emplace() keeps the old entry: Reals with references 7, 7 and 9 get positions 0, 0 and 1.
      auto [it, added] = seen.emplace(std::pair{group, reference}, static_cast<uint32_t>(refs_[int(group)].size()));
      if (added) {
        refs_[int(group)].push_back(reference);
        // Keeps each cache as long as its reference list; the numbers 0 to 3 follow the order of
        // Group2.
        reals_.resize(refs_[0].size());
        integers_.resize(refs_[1].size());
        booleans_.resize(refs_[2].size());
        strings_.resize(refs_[3].size());
      }
      places_.push_back({group, it->second});
      // Only the variable that opens a place stores its start value; a later alias doesn't
      // overwrite it.
      if (added && variables[i].start) store(places_.back(), *variables[i].start);
    }
  }

  void store(Place place, const Value& value) {
    // The value must already have the group's type: double for Real, int64_t for Integer and
    // Boolean, string for String. Otherwise std::get throws.
    switch (place.group) {
      case Group2::Real: reals_[place.position] = std::get<double>(value); break;
      case Group2::Integer: integers_[place.position] = static_cast<fmi2Integer>(std::get<int64_t>(value)); break;
      case Group2::Boolean: booleans_[place.position] = std::get<int64_t>(value) != 0; break;
      case Group2::String: strings_[place.position] = std::get<std::string>(value); break;
    }
  }

  std::optional<Error> instantiate(double startTime) override {
    // The null entry is the callback for steps that finish later; without it the FMU has to
    // complete doStep() before it returns. The last entry is what logger() gets back as its
    // environment.
    callbacks_ = {&Fmi2Model::logger, std::calloc, std::free, nullptr, this};
    std::string resources = resourceUri(folder_->path() / "resources");
    instance_ = api_.instantiate(description_.info.modelName.c_str(), fmi2CoSimulation, description_.token.c_str(),
                                 resources.c_str(), &callbacks_, fmi2False, options_.debugLogging);
    // fmi2Instantiate gives no status, so a null instance is the only sign of failure, and what
    // the FMU logged is the best explanation there is.
    if (!instance_) return Error{problemsOr("fmi2Instantiate failed")};
    if (auto error = check(setDebugLogging(), "fmi2SetDebugLogging")) return error;
    const std::optional<double>& stop = description_.info.stopTime;
    // No tolerance is given. When the description has no stop time, the flag is false and the 0.0
    // is only a filler.
    return check(api_.setupExperiment(instance_, fmi2False, 0.0, startTime, stop.has_value(), stop.value_or(0.0)),
                 "fmi2SetupExperiment");
  }

  // With debug logging, every category the FMU declares; without, those of its errors and warnings.
  fmi2Status setDebugLogging() {
    // Holds pointers into description_.logCategories, which outlives the call. Of "logAll" and
    // "logStatusError", only the second is chosen without debug logging.
    std::vector<fmi2String> categories;
    for (const std::string& category : description_.logCategories)
      if (options_.debugLogging || category.starts_with("logStatus")) categories.push_back(category.c_str());
    // The call is skipped because an empty list with logging on asks an FMI 2 FMU for all
    // categories, which is wanted only with debug logging.
    if (!options_.debugLogging && categories.empty()) return fmi2OK;
    return api_.setDebugLogging(instance_, fmi2True, categories.size(), categories.data());
  }

  std::optional<Error> enterInitialization(double) override {
    // The start time isn't needed here; fmi2SetupExperiment has already been given it.
    return check(api_.enterInitializationMode(instance_), "fmi2EnterInitializationMode");
  }

  std::optional<Error> exitInitialization() override {
    if (auto error = check(api_.exitInitializationMode(instance_), "fmi2ExitInitializationMode")) return error;
    // The one place where running_ becomes true, so steps, run-time sets and fmi2Terminate wait
    // for a completed initialisation.
    running_ = true;
    return std::nullopt;
  }

  // Turns a status into an error and records what it means for the instance: anything but OK or a
  // warning ends running_, and a fatal status also bars the later calls that test fatal_.
  std::optional<Error> check(fmi2Status status, const char* call) {
    if (status == fmi2OK || status == fmi2Warning) return std::nullopt;
    if (status == fmi2Fatal) fatal_ = true;
    running_ = false;
    return Error{problemsOr(std::string(call) + " returned " + statusName(status))};
  }

  StepOutcome stepProblem(fmi2Status status) {
    if (status == fmi2Discard) {
      fmi2Boolean terminated = fmi2False;
      // A discarded step can mean that the FMU wants to end the simulation. Only a clear yes
      // counts as Terminated; any other answer falls through to a failure.
      if (api_.getBooleanStatus(instance_, fmi2Terminated, &terminated) == fmi2OK && terminated) {
        running_ = false;
        return {StepOutcome::Kind::Terminated, false, problems_};
      }
    }
    std::string fallback = std::string("fmi2DoStep returned ") + statusName(status);
    // Called for the flags it sets; the error it returns is dropped, since the outcome below
    // carries the same message.
    check(status, "fmi2DoStep");
    return {StepOutcome::Kind::Failed, false, problemsOr(fallback)};
  }

  std::optional<Error> write(size_t index, const Value& value) override {
    Place place = places_[index];
    const fmi2ValueReference* ref = &refs_[int(place.group)][place.position];
    // Leaves only the messages of this call for the error text.
    if (!problems_.empty()) problems_.clear();
    fmi2Status status = fmi2OK;
    // Comes before the call because the setters are given a pointer into the cache. Aliases share
    // the place and so see the new value too.
    store(place, value);
    switch (place.group) {
      case Group2::Real: status = api_.setReal(instance_, ref, 1, &reals_[place.position]); break;
      case Group2::Integer: status = api_.setInteger(instance_, ref, 1, &integers_[place.position]); break;
      case Group2::Boolean: status = api_.setBoolean(instance_, ref, 1, &booleans_[place.position]); break;
      case Group2::String: {
        fmi2String text = strings_[place.position].c_str();
        status = api_.setString(instance_, ref, 1, &text);
        break;
      }
    }
    if (status == fmi2OK || status == fmi2Warning) return std::nullopt;
    fresh_ = false;  // the cache may now hold a value the FMU refused
    return Error{problemsOr(std::string("the FMU refused the value (") + statusName(status) + ")")};
  }

  void fetchAll() override {
    // Before the instance exists the cache still holds the start values from layOut(), and those
    // are what value() then returns.
    if (!instance_ || fatal_) return;
    // A type without variables makes no call and counts as OK. For the others, references and
    // cache have equal lengths, so the FMU fills the vector position by position.
    report(refs_[0].empty() ? fmi2OK : api_.getReal(instance_, refs_[0].data(), refs_[0].size(), reals_.data()), "fmi2GetReal");
    report(refs_[1].empty() ? fmi2OK : api_.getInteger(instance_, refs_[1].data(), refs_[1].size(), integers_.data()), "fmi2GetInteger");
    report(refs_[2].empty() ? fmi2OK : api_.getBoolean(instance_, refs_[2].data(), refs_[2].size(), booleans_.data()), "fmi2GetBoolean");
    if (refs_[3].empty()) return;
    // The FMU owns the strings it returns and may reuse their memory on a later call, so they are
    // copied into strings_ at once. A null pointer becomes an empty string.
    std::vector<fmi2String> texts(refs_[3].size(), nullptr);
    if (report(api_.getString(instance_, refs_[3].data(), refs_[3].size(), texts.data()), "fmi2GetString"))
      for (size_t i = 0; i < texts.size(); ++i) strings_[i] = texts[i] ? texts[i] : "";
  }

  bool report(fmi2Status status, const char* call) {
    if (status == fmi2OK || status == fmi2Warning) return true;
    // A failed fetch isn't passed on to the reader; fetchFailed() logs the first one.
    fetchFailed(call, statusName(status));
    return false;
  }

  Value read(size_t index) const override {
    Place place = places_[index];
    switch (place.group) {
      case Group2::Real: return reals_[place.position];
      case Group2::Integer: return int64_t{integers_[place.position]};
      // Served as an integer, as its BusKind says, and any non-zero value from the FMU reads as 1.
      case Group2::Boolean: return int64_t{booleans_[place.position] != 0};
      case Group2::String: return strings_[place.position];
    }
    // The switch covers every Group2 value; this return only gives the function an end.
    return 0.0;
  }

  Fmi2Api api_;
  fmi2CallbackFunctions callbacks_{};  // the FMU keeps a pointer to these for the instance's life
  // Null until instantiate() succeeds; freed in the destructor.
  fmi2Component instance_ = nullptr;
  std::vector<Place> places_;                    // by variable index
  std::vector<fmi2ValueReference> refs_[4];      // by Group2
  std::vector<fmi2Real> reals_;
  std::vector<fmi2Integer> integers_;
  // fmi2Boolean is an integer type, so the vector is a plain array that can be handed to the C
  // functions, which std::vector<bool> is not.
  std::vector<fmi2Boolean> booleans_;
  std::vector<std::string> strings_;
};

}  // namespace

std::variant<std::unique_ptr<Model>, Error> bindFmi2(Unpacked unpacked) {
  Fmi2Api api;
  // Must come before unpacked is moved from, as the library is still needed here. On an error
  // unpacked is released in this function, the library before its folder.
  if (auto error = resolveApi(*unpacked.library, api)) return *error;
  return std::unique_ptr<Model>(std::make_unique<Fmi2Model>(std::move(unpacked), api));
}

}  // namespace zup::fmu
