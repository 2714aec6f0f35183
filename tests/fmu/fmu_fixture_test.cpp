// tests/fmu/fmu_fixture_test.cpp: the test FMUs' binaries, loaded with dlopen and stepped as an
// importer would, so a fault of the fixtures shows here and not as a loader's fault.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "third_party/fmi/fmi2/fmi2FunctionTypes.h"
#include "third_party/fmi/fmi3/fmi3FunctionTypes.h"

namespace {

// One FMU's shared object from the staging folder, closed at the end.
class Binary {
 public:
  Binary(const std::string& id, int fmi) {
    std::string path = std::string(ZUP_TEST_FMU_STAGE_DIR) + "/" + id + "/binaries/" +
                       (fmi == 2 ? ZUP_FMI2_PLATFORM : ZUP_FMI3_PLATFORM) + "/" + id + ".so";
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) ADD_FAILURE() << dlerror();
  }
  ~Binary() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  Binary(const Binary&) = delete;
  Binary& operator=(const Binary&) = delete;

  template <typename F>
  F* get(const char* name) {
    void* symbol = handle_ ? dlsym(handle_, name) : nullptr;
    if (symbol == nullptr) ADD_FAILURE() << "no symbol " << name;
    return reinterpret_cast<F*>(symbol);
  }

 private:
  void* handle_ = nullptr;
};

// What the FMUs logged, "category: message" a line.
std::vector<std::string> logged;

void log2(fmi2ComponentEnvironment, fmi2String, fmi2Status, fmi2String category, fmi2String message, ...) {
  char text[1024];
  va_list args;
  va_start(args, message);
  std::vsnprintf(text, sizeof text, message, args);
  va_end(args);
  logged.push_back(std::string(category) + ": " + text);
}

void log3(fmi3InstanceEnvironment, fmi3Status, fmi3String category, fmi3String message) {
  logged.push_back(std::string(category) + ": " + message);
}

// An FMI 2 co-simulation instance, initialised at t = 0.
struct Fmu2 {
  Binary binary;
  fmi2CallbackFunctions callbacks{log2, nullptr, nullptr, nullptr, nullptr};
  fmi2Component c = nullptr;
  fmi2Status lastStatus = fmi2OK;  // of the last step()
  fmi2DoStepTYPE* doStep = binary.get<fmi2DoStepTYPE>("fmi2DoStep");
  fmi2GetRealTYPE* getReal = binary.get<fmi2GetRealTYPE>("fmi2GetReal");
  fmi2SetRealTYPE* setReal = binary.get<fmi2SetRealTYPE>("fmi2SetReal");

  Fmu2(const char* id, const char* guid) : binary(id, 2) {
    c = binary.get<fmi2InstantiateTYPE>("fmi2Instantiate")(id, fmi2CoSimulation, guid, "", &callbacks, fmi2False,
                                                            fmi2True);
    EXPECT_NE(c, nullptr);
    EXPECT_EQ(binary.get<fmi2SetupExperimentTYPE>("fmi2SetupExperiment")(c, fmi2False, 0, 0, fmi2False, 0), fmi2OK);
    EXPECT_EQ(binary.get<fmi2EnterInitializationModeTYPE>("fmi2EnterInitializationMode")(c), fmi2OK);
    EXPECT_EQ(binary.get<fmi2ExitInitializationModeTYPE>("fmi2ExitInitializationMode")(c), fmi2OK);
  }
  ~Fmu2() {
    if (c != nullptr) binary.get<fmi2FreeInstanceTYPE>("fmi2FreeInstance")(c);
  }
  double real(fmi2ValueReference vr) {
    double value = -1;
    EXPECT_EQ(getReal(c, &vr, 1, &value), fmi2OK);
    return value;
  }
  // Steps n times from t = 0 (at n h, as zupsim does); stops at the first status other than OK.
  int steps(int n, double h = 0.01) {
    for (int i = 0; i < n; i++) {
      lastStatus = doStep(c, i * h, h, fmi2True);
      if (lastStatus != fmi2OK) return i;
    }
    return n;
  }
};

// An FMI 3 co-simulation instance without event mode, initialised at t = 0.
struct Fmu3 {
  Binary binary;
  fmi3Instance instance = nullptr;
  fmi3DoStepTYPE* doStep = binary.get<fmi3DoStepTYPE>("fmi3DoStep");
  fmi3GetFloat64TYPE* getFloat64 = binary.get<fmi3GetFloat64TYPE>("fmi3GetFloat64");
  fmi3SetFloat64TYPE* setFloat64 = binary.get<fmi3SetFloat64TYPE>("fmi3SetFloat64");

  // initialize false: the instance stays instantiated, for start values and structural parameters.
  Fmu3(const char* id, const char* token, bool initialize = true, bool loggingOn = true) : binary(id, 3) {
    instance = binary.get<fmi3InstantiateCoSimulationTYPE>("fmi3InstantiateCoSimulation")(
        id, token, "", false, loggingOn, false, false, nullptr, 0, nullptr, log3, nullptr);
    EXPECT_NE(instance, nullptr);
    if (initialize) this->initialize();
  }
  void initialize() {
    EXPECT_EQ(binary.get<fmi3EnterInitializationModeTYPE>("fmi3EnterInitializationMode")(instance, false, 0, 0,
                                                                                          false, 0),
              fmi3OK);
    EXPECT_EQ(binary.get<fmi3ExitInitializationModeTYPE>("fmi3ExitInitializationMode")(instance), fmi3OK);
  }
  ~Fmu3() {
    if (instance != nullptr) binary.get<fmi3FreeInstanceTYPE>("fmi3FreeInstance")(instance);
  }
  double float64(fmi3ValueReference vr) {
    double value = -1;
    EXPECT_EQ(getFloat64(instance, &vr, 1, &value, 1), fmi3OK);
    return value;
  }
  // Values of one variable, all its elements.
  std::vector<double> float64s(fmi3ValueReference vr, size_t n) {
    std::vector<double> values(n, -1);
    EXPECT_EQ(getFloat64(instance, &vr, 1, values.data(), n), fmi3OK);
    return values;
  }
  template <typename T, typename F>
  T scalar(const char* getter, fmi3ValueReference vr) {
    T value{};
    EXPECT_EQ(binary.get<F>(getter)(instance, &vr, 1, &value, 1), fmi3OK);
    return value;
  }
  // One step from t; gives its status and what it reported.
  fmi3Status step(double t, double h, bool* event = nullptr, bool* terminate = nullptr) {
    bool e = false, stop = false, early = false;
    double last = -1;
    fmi3Status status = doStep(instance, t, h, true, &e, &stop, &early, &last);
    if (event) *event = e;
    if (terminate) *terminate = stop;
    return status;
  }
};

constexpr fmi2ValueReference kValve = 1, kLevel = 3;
constexpr double kStep = 0.01;

class FmuFixtures : public testing::Test {
 protected:
  void SetUp() override { logged.clear(); }
};

TEST_F(FmuFixtures, TankLevelRisesWithTheValveOpenAndFallsWithItShut) {
  Fmu2 tank2("tank2", "{6c1b7e2a-tank-0002-zup-test-fmu}");
  Fmu3 tank3("tank3", "{6c1b7e2a-tank-0003-zup-test-fmu}");
  double start2 = tank2.real(kLevel), start3 = tank3.float64(kLevel);
  EXPECT_DOUBLE_EQ(start2, 0.5);
  EXPECT_DOUBLE_EQ(start3, 0.5);
  for (int n = 0; n < 10; n++) {  // shut: it drains
    ASSERT_EQ(tank2.doStep(tank2.c, n * kStep, kStep, fmi2True), fmi2OK);
    ASSERT_EQ(tank3.step(n * kStep, kStep), fmi3OK);
  }
  double shut2 = tank2.real(kLevel);
  EXPECT_LT(shut2, start2);
  EXPECT_DOUBLE_EQ(tank3.float64(kLevel), shut2);  // one model in both versions

  const double open = 1;
  ASSERT_EQ(tank2.setReal(tank2.c, &kValve, 1, &open), fmi2OK);
  ASSERT_EQ(tank3.setFloat64(tank3.instance, &kValve, 1, &open, 1), fmi3OK);
  for (int n = 10; n < 20; n++) {
    ASSERT_EQ(tank2.doStep(tank2.c, n * kStep, kStep, fmi2True), fmi2OK);
    ASSERT_EQ(tank3.step(n * kStep, kStep), fmi3OK);
  }
  EXPECT_GT(tank2.real(kLevel), shut2);
  EXPECT_DOUBLE_EQ(tank3.float64(kLevel), tank2.real(kLevel));
}

TEST_F(FmuFixtures, EventsCountAtOneAndAHalfSecondsAndEndTheSimulationAtThree) {
  Fmu3 events3("events3", "{3e8f21b7-events-0003-zup-test-fmu}");
  const fmi3ValueReference count = 1;
  std::vector<int> eventSteps;
  int terminatedAt = -1;
  for (int n = 0; n < 400 && terminatedAt < 0; n++) {
    bool event = false, terminate = false;
    ASSERT_EQ(events3.step(n * kStep, kStep, &event, &terminate), fmi3OK) << n;
    if (event) eventSteps.push_back(n);
    if (terminate) terminatedAt = n;
    EXPECT_EQ((events3.scalar<fmi3Int32, fmi3GetInt32TYPE>("fmi3GetInt32", count)), n >= 149 ? 1 : 0) << n;
  }
  EXPECT_EQ(eventSteps, std::vector<int>{149});  // the step that ends at t = 1.5
  EXPECT_EQ(terminatedAt, 299);                   // the step that ends at t = 3

  Fmu2 events2("events2", "{3e8f21b7-events-0002-zup-test-fmu}");
  EXPECT_EQ(events2.steps(400), 299);
  EXPECT_EQ(events2.lastStatus, fmi2Discard);
  fmi2Boolean terminated = fmi2False;
  EXPECT_EQ(events2.binary.get<fmi2GetBooleanStatusTYPE>("fmi2GetBooleanStatus")(events2.c, fmi2Terminated,
                                                                                 &terminated),
            fmi2OK);
  EXPECT_EQ(terminated, fmi2True);
}

TEST_F(FmuFixtures, RefuseFailsTheStepPastOneSecondAndLogsWhy) {
  Fmu2 refuse2("refuse2", "{9d2e4c10-refuse-0002-zup-test-fmu}");
  EXPECT_EQ(refuse2.steps(200), 100);  // the step from t = 1
  EXPECT_EQ(refuse2.lastStatus, fmi2Error);
  Fmu3 refuse3("refuse3", "{9d2e4c10-refuse-0003-zup-test-fmu}");
  EXPECT_EQ(refuse3.step(0, 1), fmi3OK);  // ends at 1: not past it
  EXPECT_EQ(refuse3.step(1, kStep), fmi3Error);
  const std::string why = "logStatusError: step refused: the model cannot go past t = 1";
  EXPECT_EQ(logged, (std::vector<std::string>{why, why}));
}

// Logging is off unless asked for, and then only for the categories asked for.
TEST_F(FmuFixtures, LogsOnlyTheCategoriesTurnedOn) {
  Fmu3 events("events3", "{3e8f21b7-events-0003-zup-test-fmu}", true, false);
  Fmu3 refuse("refuse3", "{9d2e4c10-refuse-0003-zup-test-fmu}", true, false);
  EXPECT_EQ(refuse.step(0, 2), fmi3Error);  // past t = 1
  EXPECT_EQ(logged, std::vector<std::string>{});
  const fmi3String errors[] = {"logStatusError"};
  for (Fmu3* fmu : {&events, &refuse}) {
    EXPECT_EQ(fmu->binary.get<fmi3SetDebugLoggingTYPE>("fmi3SetDebugLogging")(fmu->instance, true, 1, errors),
              fmi3OK);
  }
  EXPECT_EQ(refuse.binary.get<fmi3ResetTYPE>("fmi3Reset")(refuse.instance), fmi3OK);
  refuse.initialize();
  EXPECT_EQ(refuse.step(0, 2), fmi3Error);
  for (int n = 0; n < 200; n++) ASSERT_EQ(events.step(n * kStep, kStep), fmi3OK);  // its event: logEvents
  EXPECT_EQ(logged, std::vector<std::string>{"logStatusError: step refused: the model cannot go past t = 1"});
}

TEST_F(FmuFixtures, OscillatorShowsOneInstantAndItsWideTypes) {
  Fmu3 oscillator("oscillator3", "{0a5c9d41-oscillator-0003-zup-test-fmu}");
  const fmi3ValueReference big = 9;
  for (int n = 0; n < 100; n++) {
    ASSERT_EQ(oscillator.step(n * kStep, kStep), fmi3OK);
    EXPECT_EQ(oscillator.float64(2), oscillator.float64(3)) << n;  // der(x0) == x1
    int64_t value = oscillator.scalar<fmi3Int64, fmi3GetInt64TYPE>("fmi3GetInt64", big);
    EXPECT_EQ(value > INT32_MAX, n == 99) << n;  // past 32 bits from t = 1 s
  }
  EXPECT_EQ(oscillator.float64s(6, 2), (std::vector<double>{oscillator.float64(1), oscillator.float64(3)}));
  // A 2x3 array is read row-major as one variable; too few values is an error, not a short read.
  const fmi3ValueReference A = 7;
  EXPECT_EQ(oscillator.float64s(A, 6), (std::vector<double>{1, 0, 0, 0, 1, 0}));
  double five[5];
  EXPECT_EQ(oscillator.getFloat64(oscillator.instance, &A, 1, five, 5), fmi3Error);
}

// What may be set when: the frame's rules, which zupsim's refusals mirror.
TEST_F(FmuFixtures, SetsFollowCausalityVariabilityAndMode) {
  Fmu3 params("params3", "{51f7a3c2-params-0003-zup-test-fmu}", false);
  auto setUInt64 = params.binary.get<fmi3SetUInt64TYPE>("fmi3SetUInt64");
  const fmi3ValueReference n = 5, v = 6;
  const fmi3UInt64 nine = 9, four = 4;
  EXPECT_EQ(setUInt64(params.instance, &n, 1, &nine, 1), fmi3Error);  // v holds 8 at most
  EXPECT_EQ(setUInt64(params.instance, &n, 1, &four, 1), fmi3OK);
  params.initialize();
  EXPECT_EQ(params.float64s(v, 4), (std::vector<double>{0.5, 1, 1.5, 2}));
  EXPECT_EQ(setUInt64(params.instance, &n, 1, &four, 1), fmi3Error);  // structural: before initialisation only

  struct Case {
    fmi3ValueReference vr;
    fmi3Status status;
    const char* logged;
  };
  const Case cases[] = {
      {1, fmi3Error, "fmi3SetFloat64: c is a constant"},
      {2, fmi3Error, "fmi3SetFloat64: fixedGain is not tunable: it can only be set before initialization"},
      {3, fmi3OK, nullptr},
      {4, fmi3Error, "fmi3SetFloat64: derived is a calculated parameter"},
      {7, fmi3OK, nullptr},
      {8, fmi3Error, "fmi3SetFloat64: out is an output"},
      {0, fmi3Error, "fmi3SetFloat64: time is the independent variable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vr);
    logged.clear();
    const double one = 1;
    EXPECT_EQ(params.setFloat64(params.instance, &c.vr, 1, &one, 1), c.status);
    EXPECT_EQ(logged, c.logged ? std::vector<std::string>{std::string("logStatusError: ") + c.logged}
                               : std::vector<std::string>{});
  }
  // The tunable gain set above takes effect: v follows it.
  EXPECT_EQ(params.float64s(v, 4), (std::vector<double>{1, 2, 3, 4}));
}

}  // namespace
