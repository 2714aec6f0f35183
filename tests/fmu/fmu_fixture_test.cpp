// tests/fmu/fmu_fixture_test.cpp: the test FMUs' binaries, loaded with dlopen and stepped as an
// importer would, so a fault of the fixtures shows here and not as a loader's fault.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdarg>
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
};

// An FMI 3 co-simulation instance without event mode, initialised at t = 0.
struct Fmu3 {
  Binary binary;
  fmi3Instance instance = nullptr;
  fmi3DoStepTYPE* doStep = binary.get<fmi3DoStepTYPE>("fmi3DoStep");
  fmi3GetFloat64TYPE* getFloat64 = binary.get<fmi3GetFloat64TYPE>("fmi3GetFloat64");
  fmi3SetFloat64TYPE* setFloat64 = binary.get<fmi3SetFloat64TYPE>("fmi3SetFloat64");

  Fmu3(const char* id, const char* token) : binary(id, 3) {
    instance = binary.get<fmi3InstantiateCoSimulationTYPE>("fmi3InstantiateCoSimulation")(
        id, token, "", false, true, false, false, nullptr, 0, nullptr, log3, nullptr);
    EXPECT_NE(instance, nullptr);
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

TEST(FmuFixtures, TankLevelRisesWithTheValveOpenAndFallsWithItShut) {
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

}  // namespace
