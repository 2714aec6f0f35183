// tools/zupsim/fmu/bound_model.h: what the FMI 2 and FMI 3 bindings share: folder, library, names, start values, set policy, value cache.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "tools/zupsim/fmu/archive.h"
#include "tools/zupsim/fmu/description.h"
#include "tools/zupsim/fmu/library.h"
#include "tools/zupsim/fmu/names.h"

namespace zup::fmu {

// What open() hands a binding: everything it owns, in the order it must be released (the
// instance first, then the library, then the folder).
struct Unpacked {
  std::unique_ptr<TempFolder> folder;
  std::unique_ptr<Library> library;
  Description description;
  OpenOptions options;
};

class BoundModel : public Model {
 public:
  explicit BoundModel(Unpacked unpacked);

  const ModelInfo& info() const final { return description_.info; }
  std::optional<size_t> find(std::string_view name) const final { return names_.find(name); }
  std::optional<Error> setStart(size_t index, const Value& value) final;
  std::optional<Error> initialize(double startTime) final;
  Value value(size_t index) final {
    if (!fresh_) fetch();
    return read(index);
  }
  std::optional<Error> set(size_t index, const Value& value) final;

 protected:
  // Instantiates the FMU (and, for FMI 2, sets up the experiment).
  virtual std::optional<Error> instantiate(double startTime) = 0;
  virtual std::optional<Error> enterInitialization(double startTime) = 0;
  virtual std::optional<Error> exitInitialization() = 0;
  // Writes a value already converted to the variable's kind to the FMU and into the cache.
  virtual std::optional<Error> write(size_t index, const Value& value) = 0;
  // Fetches every value from the FMU into the cache: one call per type.
  virtual void fetchAll() = 0;
  virtual Value read(size_t index) const = 0;

  void fetch() {
    fetchAll();
    fresh_ = true;
  }
  void log(std::string_view line) const {
    if (options_.log) options_.log(line);
  }
  // Logs that fetching the values with [call] failed, the first time only.
  void fetchFailed(const std::string& call, const char* status) {
    if (fetchFailed_) return;
    fetchFailed_ = true;
    log("zupsim: " + call + " returned " + status + "; the values read stay as they were");
  }
  // Records a message the FMU logged with a warning or worse, for the outcome of the call under way.
  void noteProblem(std::string_view message) {
    if (!problems_.empty()) problems_ += "; ";
    problems_ += message;
  }
  // What the FMU said during the last call, or [fallback] when it said nothing.
  std::string problemsOr(const std::string& fallback) const { return problems_.empty() ? fallback : problems_; }

  // Members are released in reverse order: the subclass's instance before the library, the
  // library before the folder it was loaded from.
  std::unique_ptr<TempFolder> folder_;
  std::unique_ptr<Library> library_;
  Description description_;
  OpenOptions options_;
  NameIndex names_;
  bool initialized_ = false;
  bool running_ = false;  // initialised, and neither terminated nor failed: sets and steps may go to the FMU
  bool fatal_ = false;    // the FMU reported a fatal error: no function of it may be called again
  bool fresh_ = false;    // the cache holds the values of the current instant
  bool fetchFailed_ = false;  // a failed fetch was logged (once: it would fail at every instant)
  std::string problems_;  // messages of the call under way, cleared before each call that reports them

 private:
  std::map<size_t, Value> pendingStarts_;  // by variable index, applied by initialize()
};

// The bindings, made by open() once the binary is loaded.
std::variant<std::unique_ptr<Model>, Error> bindFmi2(Unpacked unpacked);
std::variant<std::unique_ptr<Model>, Error> bindFmi3(Unpacked unpacked);

}  // namespace zup::fmu
