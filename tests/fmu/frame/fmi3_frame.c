/* tests/fmu/frame/fmi3_frame.c: every function of the FMI 3.0 C API over the frame (frame.h), for
 * co-simulation with or without event mode. Model exchange, scheduled execution, clocks, Binary
 * variables, FMU states and derivatives answer fmi3Error and log why. */
#include "fmi3Functions.h"
#include "frame.h"

/* Most functions here answer that the FMU does not offer them, whatever their arguments. */
#pragma GCC diagnostic ignored "-Wunused-parameter"

static void emit(zf_instance* instance, zf_status status, const char* category, const char* text) {
  ((fmi3LogMessageCallback)instance->logger)(instance->environment, (fmi3Status)status, category, text);
}

// This is a plain cast with no check: null stays null. The functions below that read a field test
// the instance themselves or first ask the frame for ZF_OK.
static zf_instance* the(fmi3Instance instance) { return (zf_instance*)instance; }

const char* fmi3GetVersion(void) { return fmi3Version; }

fmi3Status fmi3SetDebugLogging(fmi3Instance instance, fmi3Boolean loggingOn, size_t nCategories,
                               const fmi3String categories[]) {
  // fmi3Boolean is a C bool, so loggingOn goes through as it is, without the comparison that FMI
  // 2's int needs. The cast of the result, repeated throughout, relies on zf_status and fmi3Status
  // numbering their values alike.
  return (fmi3Status)zf_set_debug_logging(the(instance), "fmi3SetDebugLogging", loggingOn, nCategories, categories);
}

/* Logs through a throwaway instance, for the instantiate functions this FMU does not offer. */
static fmi3Instance refuse_instantiation(fmi3String name, fmi3InstanceEnvironment environment,
                                         fmi3LogMessageCallback logMessage, const char* function, const char* why) {
  // The model's own token and a forced true for logging stand in for what the caller passed, so
  // the refusal does not depend on either. logMessage is stored as a zf_callback, and emit casts
  // it back to its real type before calling it.
  zf_instance* dummy = zf_instantiate(name, zf_the_model.token, true, emit, environment, (zf_callback)logMessage);
  // The text reaches the importer unchanged. FMI 3's callback takes a finished message and not a
  // printf format, so the '%' doubling done for FMI 2 has no place here.
  zf_unsupported(dummy, function, why);
  // The instance has served its purpose once the message is logged. Freeing it here means the
  // importer has nothing to release after the NULL.
  zf_free(dummy);
  return NULL;
}

fmi3Instance fmi3InstantiateModelExchange(fmi3String instanceName, fmi3String instantiationToken,
                                          fmi3String resourcePath, fmi3Boolean visible, fmi3Boolean loggingOn,
                                          fmi3InstanceEnvironment instanceEnvironment,
                                          fmi3LogMessageCallback logMessage) {
  // The caller's instantiationToken and loggingOn are not forwarded. Only the name, environment
  // and logger are needed to deliver the message.
  return refuse_instantiation(instanceName, instanceEnvironment, logMessage, "fmi3InstantiateModelExchange",
                              "this FMU is for co-simulation only");
}

fmi3Instance fmi3InstantiateCoSimulation(fmi3String instanceName, fmi3String instantiationToken,
                                         fmi3String resourcePath, fmi3Boolean visible, fmi3Boolean loggingOn,
                                         fmi3Boolean eventModeUsed, fmi3Boolean earlyReturnAllowed,
                                         const fmi3ValueReference requiredIntermediateVariables[],
                                         size_t nRequiredIntermediateVariables,
                                         fmi3InstanceEnvironment instanceEnvironment,
                                         fmi3LogMessageCallback logMessage,
                                         fmi3IntermediateUpdateCallback intermediateUpdate) {
  // Steps never return early and nothing is updated in between, so the last five go unused.
  zf_instance* instance = zf_instantiate(instanceName, instantiationToken, loggingOn, emit, instanceEnvironment,
                                         (zf_callback)logMessage);
  // The flag is recorded only when instantiation succeeded, since a failed one gives NULL.
  // fmi3ExitInitializationMode reads it later to pick the mode that follows initialization, so it
  // must be set before the instance is handed out.
  if (instance != NULL) instance->event_mode_used = eventModeUsed;
  return instance;
}

fmi3Instance fmi3InstantiateScheduledExecution(fmi3String instanceName, fmi3String instantiationToken,
                                               fmi3String resourcePath, fmi3Boolean visible, fmi3Boolean loggingOn,
                                               fmi3InstanceEnvironment instanceEnvironment,
                                               fmi3LogMessageCallback logMessage,
                                               fmi3ClockUpdateCallback clockUpdate,
                                               fmi3LockPreemptionCallback lockPreemption,
                                               fmi3UnlockPreemptionCallback unlockPreemption) {
  // The clock and preemption callbacks are dropped here: no instance comes out of this call, so
  // nothing could ever use them.
  return refuse_instantiation(instanceName, instanceEnvironment, logMessage, "fmi3InstantiateScheduledExecution",
                              "this FMU is for co-simulation only");
}

void fmi3FreeInstance(fmi3Instance instance) { zf_free(the(instance)); }

/* Modes -------------------------------------------------------------------------------------- */

fmi3Status fmi3EnterInitializationMode(fmi3Instance instance, fmi3Boolean toleranceDefined, fmi3Float64 tolerance,
                                       fmi3Float64 startTime, fmi3Boolean stopTimeDefined, fmi3Float64 stopTime) {
  // FMI 3 passes the start time in this call, so it goes directly to the frame and needs no
  // earlier setup call as in FMI 2. The tolerance and the stop time are ignored.
  return (fmi3Status)zf_enter_initialization(the(instance), "fmi3EnterInitializationMode", startTime);
}

fmi3Status fmi3ExitInitializationMode(fmi3Instance instance) {
  // The null test must come first, because the flag is read before the frame gets to see the
  // instance. For a null instance the expression is false, and the frame is still called and
  // decides the answer.
  bool event_mode = instance != NULL && the(instance)->event_mode_used;
  // An importer that asked for event mode lands in it right after initialization and moves on with
  // fmi3EnterStepMode. One that did not goes directly to step mode and can begin stepping.
  return (fmi3Status)zf_exit_initialization(the(instance), "fmi3ExitInitializationMode",
                                            event_mode ? ZF_EVENT_MODE : ZF_STEP_MODE);
}

fmi3Status fmi3EnterEventMode(fmi3Instance instance) {
  // ZF_IN names the mode the call is allowed from, and the last argument is the mode it leads to.
  // Event mode is requested from step mode, typically after fmi3DoStep has set
  // eventHandlingNeeded.
  return (fmi3Status)zf_change_mode(the(instance), "fmi3EnterEventMode", ZF_IN(ZF_STEP_MODE), ZF_EVENT_MODE);
}

fmi3Status fmi3EnterStepMode(fmi3Instance instance) {
  // This is the way back from event mode. With eventModeUsed set it is also needed once before the
  // first step, because initialization then ends in event mode.
  return (fmi3Status)zf_change_mode(the(instance), "fmi3EnterStepMode", ZF_IN(ZF_EVENT_MODE), ZF_STEP_MODE);
}

fmi3Status fmi3EnterConfigurationMode(fmi3Instance instance) {
  // Configuration is reachable only from the freshly instantiated state, not from step or event
  // mode.
  return (fmi3Status)zf_change_mode(the(instance), "fmi3EnterConfigurationMode", ZF_IN(ZF_INSTANTIATED),
                                    ZF_CONFIGURATION);
}

fmi3Status fmi3ExitConfigurationMode(fmi3Instance instance) {
  // Leaving configuration returns to the state it was entered from, so initialization can follow
  // as if configuration had not taken place.
  return (fmi3Status)zf_change_mode(the(instance), "fmi3ExitConfigurationMode", ZF_IN(ZF_CONFIGURATION),
                                    ZF_INSTANTIATED);
}

fmi3Status fmi3Terminate(fmi3Instance instance) { return (fmi3Status)zf_terminate(the(instance), "fmi3Terminate"); }
fmi3Status fmi3Reset(fmi3Instance instance) { return (fmi3Status)zf_reset(the(instance), "fmi3Reset"); }

/* Events are handled inside the step that finds them: event mode has nothing left to update. */
fmi3Status fmi3EvaluateDiscreteStates(fmi3Instance instance) {
  // The call consists of the mode check alone. In event mode it succeeds without computing
  // anything; in another mode the frame's refusal is passed on.
  return (fmi3Status)zf_require(the(instance), "fmi3EvaluateDiscreteStates", ZF_IN(ZF_EVENT_MODE));
}

fmi3Status fmi3UpdateDiscreteStates(fmi3Instance instance, fmi3Boolean* discreteStatesNeedUpdate,
                                    fmi3Boolean* terminateSimulation,
                                    fmi3Boolean* nominalsOfContinuousStatesChanged,
                                    fmi3Boolean* valuesOfContinuousStatesChanged, fmi3Boolean* nextEventTimeDefined,
                                    fmi3Float64* nextEventTime) {
  // The check runs before any output is touched, so on failure all six keep their old contents.
  // After it they are written without null tests, so the caller must supply all six pointers,
  // unlike the optional ones of fmi3DoStep.
  zf_status status = zf_require(the(instance), "fmi3UpdateDiscreteStates", ZF_IN(ZF_EVENT_MODE));
  if (status != ZF_OK) return (fmi3Status)status;
  *discreteStatesNeedUpdate = false;
  *terminateSimulation = the(instance)->terminated;
  *nominalsOfContinuousStatesChanged = false;
  *valuesOfContinuousStatesChanged = false;
  *nextEventTimeDefined = false;
  *nextEventTime = 0;
  // Importers repeat this call until discreteStatesNeedUpdate is false, so that loop ends after
  // one pass. terminateSimulation repeats the flag kept on the instance, and the 0 in
  // nextEventTime carries no meaning while nextEventTimeDefined is false.
  return fmi3OK;
}

/* Getters and setters ------------------------------------------------------------------------ */

#define ZF_ACCESS(Name, CType, ZType, Repr)                                                                    \
  fmi3Status fmi3Get##Name(fmi3Instance instance, const fmi3ValueReference valueReferences[],                   \
                           size_t nValueReferences, CType values[], size_t nValues) {                          \
    return (fmi3Status)zf_get(the(instance), "fmi3Get" #Name, ZType, valueReferences, nValueReferences,         \
                              (void*)values, nValues, Repr);                                                    \
  }                                                                                                           \
  fmi3Status fmi3Set##Name(fmi3Instance instance, const fmi3ValueReference valueReferences[],                   \
                           size_t nValueReferences, const CType values[], size_t nValues) {                    \
    return (fmi3Status)zf_set(the(instance), "fmi3Set" #Name, ZType, valueReferences, nValueReferences,         \
                              (const void*)values, nValues, Repr);                                              \
  }

// Each line defines a getter and setter pair, and #Name gives the logged name, such as
// "fmi3GetFloat32". FMI 3 counts references and values separately because a variable may be an
// array: one reference to a three-element array comes with nValueReferences 1 and nValues 3.
// Adding a type takes one more line, whose C type must match its ZF_ type. fmi3Boolean is a bool,
// so it uses ZF_AS_STORED, where FMI 2 needs a conversion.
ZF_ACCESS(Float32, fmi3Float32, ZF_FLOAT32, ZF_AS_STORED)
ZF_ACCESS(Float64, fmi3Float64, ZF_FLOAT64, ZF_AS_STORED)
ZF_ACCESS(Int8, fmi3Int8, ZF_INT8, ZF_AS_STORED)
ZF_ACCESS(UInt8, fmi3UInt8, ZF_UINT8, ZF_AS_STORED)
ZF_ACCESS(Int16, fmi3Int16, ZF_INT16, ZF_AS_STORED)
ZF_ACCESS(UInt16, fmi3UInt16, ZF_UINT16, ZF_AS_STORED)
ZF_ACCESS(Int32, fmi3Int32, ZF_INT32, ZF_AS_STORED)
ZF_ACCESS(UInt32, fmi3UInt32, ZF_UINT32, ZF_AS_STORED)
ZF_ACCESS(Int64, fmi3Int64, ZF_INT64, ZF_AS_STORED)
ZF_ACCESS(UInt64, fmi3UInt64, ZF_UINT64, ZF_AS_STORED)
ZF_ACCESS(Boolean, fmi3Boolean, ZF_BOOL, ZF_AS_STORED)
ZF_ACCESS(String, fmi3String, ZF_STRING, ZF_STRING_POINTERS)

#define ZF_NO_BINARY "the FMU has no Binary variables"
#define ZF_NO_CLOCKS "the FMU has no clocks"

fmi3Status fmi3GetBinary(fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences,
                         size_t valueSizes[], fmi3Binary values[], size_t nValues) {
  // Neither valueSizes nor values is filled in, so after the error a caller must not read a size
  // or follow a pointer from them.
  return (fmi3Status)zf_unsupported(the(instance), "fmi3GetBinary", ZF_NO_BINARY);
}
fmi3Status fmi3SetBinary(fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences,
                         const size_t valueSizes[], const fmi3Binary values[], size_t nValues) {
  // The given bytes are not read or copied; the call ends with the logged refusal.
  return (fmi3Status)zf_unsupported(the(instance), "fmi3SetBinary", ZF_NO_BINARY);
}
fmi3Status fmi3GetClock(fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences,
                        fmi3Clock values[]) {
  // The values array stays as the caller left it, so its contents say nothing about whether a
  // clock ticked.
  return (fmi3Status)zf_unsupported(the(instance), "fmi3GetClock", ZF_NO_CLOCKS);
}
fmi3Status fmi3SetClock(fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences,
                        const fmi3Clock values[]) {
  // No clock is activated, and the values are not looked at.
  return (fmi3Status)zf_unsupported(the(instance), "fmi3SetClock", ZF_NO_CLOCKS);
}

/* Dependencies, FMU states, derivatives: declared absent in modelDescription.xml ------------- */

fmi3Status fmi3GetNumberOfVariableDependencies(fmi3Instance instance, fmi3ValueReference valueReference,
                                               size_t* nDependencies) {
  // nDependencies is left unwritten. An importer that sizes its arrays from it must check the
  // status first.
  return (fmi3Status)zf_unsupported(the(instance), "fmi3GetNumberOfVariableDependencies",
                                    "providesPerElementDependencies is false");
}
fmi3Status fmi3GetVariableDependencies(fmi3Instance instance, fmi3ValueReference dependent,
                                       size_t elementIndicesOfDependent[], fmi3ValueReference independents[],
                                       size_t elementIndicesOfIndependents[], fmi3DependencyKind dependencyKinds[],
                                       size_t nDependencies) {
  // The four output arrays are not filled, in line with the count function above, which gives no
  // size for them.
  return (fmi3Status)zf_unsupported(the(instance), "fmi3GetVariableDependencies",
                                    "providesPerElementDependencies is false");
}
fmi3Status fmi3GetFMUState(fmi3Instance instance, fmi3FMUState* FMUState) {
  // The state handle is not written. As none is ever produced, the set, free and serialize
  // functions have nothing valid to work on and answer with the same kind of refusal.
  return (fmi3Status)zf_unsupported(the(instance), "fmi3GetFMUState", "canGetAndSetFMUState is false");
}
fmi3Status fmi3SetFMUState(fmi3Instance instance, fmi3FMUState FMUState) {
  return (fmi3Status)zf_unsupported(the(instance), "fmi3SetFMUState", "canGetAndSetFMUState is false");
}
fmi3Status fmi3FreeFMUState(fmi3Instance instance, fmi3FMUState* FMUState) {
  // The pointer is neither freed nor set to null, so whatever handle variable the caller passed in
  // keeps its value.
  return (fmi3Status)zf_unsupported(the(instance), "fmi3FreeFMUState", "canGetAndSetFMUState is false");
}
fmi3Status fmi3SerializedFMUStateSize(fmi3Instance instance, fmi3FMUState FMUState, size_t* size) {
  // size is not set, so it must not be used to allocate a buffer after the error.
  return (fmi3Status)zf_unsupported(the(instance), "fmi3SerializedFMUStateSize", "canSerializeFMUState is false");
}
fmi3Status fmi3SerializeFMUState(fmi3Instance instance, fmi3FMUState FMUState, fmi3Byte serializedState[],
                                 size_t size) {
  return (fmi3Status)zf_unsupported(the(instance), "fmi3SerializeFMUState", "canSerializeFMUState is false");
}
fmi3Status fmi3DeserializeFMUState(fmi3Instance instance, const fmi3Byte serializedState[], size_t size,
                                   fmi3FMUState* FMUState) {
  // The bytes are not parsed, and no state is created in *FMUState.
  return (fmi3Status)zf_unsupported(the(instance), "fmi3DeserializeFMUState", "canSerializeFMUState is false");
}

/* The directional and adjoint derivatives take the same arguments. */
static fmi3Status no_derivative(fmi3Instance instance, const char* function, const char* why) {
  return (fmi3Status)zf_unsupported(the(instance), function, why);
}
fmi3Status fmi3GetDirectionalDerivative(fmi3Instance instance, const fmi3ValueReference unknowns[], size_t nUnknowns,
                                        const fmi3ValueReference knowns[], size_t nKnowns, const fmi3Float64 seed[],
                                        size_t nSeed, fmi3Float64 sensitivity[], size_t nSensitivity) {
  // The seed is not read and the sensitivity array is not written, so an importer needing
  // derivatives has to approximate them itself, for example by finite differences.
  return no_derivative(instance, "fmi3GetDirectionalDerivative", "providesDirectionalDerivatives is false");
}
fmi3Status fmi3GetAdjointDerivative(fmi3Instance instance, const fmi3ValueReference unknowns[], size_t nUnknowns,
                                    const fmi3ValueReference knowns[], size_t nKnowns, const fmi3Float64 seed[],
                                    size_t nSeed, fmi3Float64 sensitivity[], size_t nSensitivity) {
  return no_derivative(instance, "fmi3GetAdjointDerivative", "providesAdjointDerivatives is false");
}

/* Clocks ------------------------------------------------------------------------------------- */

fmi3Status fmi3GetIntervalDecimal(fmi3Instance instance, const fmi3ValueReference valueReferences[],
                                  size_t nValueReferences, fmi3Float64 intervals[],
                                  fmi3IntervalQualifier qualifiers[]) {
  // Neither intervals nor qualifiers is written. An importer must not take an old qualifier value
  // for an answer about the clock.
  return (fmi3Status)zf_unsupported(the(instance), "fmi3GetIntervalDecimal", ZF_NO_CLOCKS);
}
fmi3Status fmi3GetIntervalFraction(fmi3Instance instance, const fmi3ValueReference valueReferences[],
                                   size_t nValueReferences, fmi3UInt64 counters[], fmi3UInt64 resolutions[],
                                   fmi3IntervalQualifier qualifiers[]) {
  // The fraction form of the interval query is refused like the decimal one, so switching between
  // the two forms gains the importer nothing.
  return (fmi3Status)zf_unsupported(the(instance), "fmi3GetIntervalFraction", ZF_NO_CLOCKS);
}
fmi3Status fmi3GetShiftDecimal(fmi3Instance instance, const fmi3ValueReference valueReferences[],
                               size_t nValueReferences, fmi3Float64 shifts[]) {
  // The shifts array stays unwritten, like the outputs of the interval getters above.
  return (fmi3Status)zf_unsupported(the(instance), "fmi3GetShiftDecimal", ZF_NO_CLOCKS);
}
fmi3Status fmi3GetShiftFraction(fmi3Instance instance, const fmi3ValueReference valueReferences[],
                                size_t nValueReferences, fmi3UInt64 counters[], fmi3UInt64 resolutions[]) {
  return (fmi3Status)zf_unsupported(the(instance), "fmi3GetShiftFraction", ZF_NO_CLOCKS);
}
fmi3Status fmi3SetIntervalDecimal(fmi3Instance instance, const fmi3ValueReference valueReferences[],
                                  size_t nValueReferences, const fmi3Float64 intervals[]) {
  // The interval setters and the shift setters below drop their input: nothing is stored on the
  // instance, and a later getter would not return it.
  return (fmi3Status)zf_unsupported(the(instance), "fmi3SetIntervalDecimal", ZF_NO_CLOCKS);
}
fmi3Status fmi3SetIntervalFraction(fmi3Instance instance, const fmi3ValueReference valueReferences[],
                                   size_t nValueReferences, const fmi3UInt64 counters[],
                                   const fmi3UInt64 resolutions[]) {
  return (fmi3Status)zf_unsupported(the(instance), "fmi3SetIntervalFraction", ZF_NO_CLOCKS);
}
fmi3Status fmi3SetShiftDecimal(fmi3Instance instance, const fmi3ValueReference valueReferences[],
                               size_t nValueReferences, const fmi3Float64 shifts[]) {
  return (fmi3Status)zf_unsupported(the(instance), "fmi3SetShiftDecimal", ZF_NO_CLOCKS);
}
fmi3Status fmi3SetShiftFraction(fmi3Instance instance, const fmi3ValueReference valueReferences[],
                                size_t nValueReferences, const fmi3UInt64 counters[],
                                const fmi3UInt64 resolutions[]) {
  return (fmi3Status)zf_unsupported(the(instance), "fmi3SetShiftFraction", ZF_NO_CLOCKS);
}
fmi3Status fmi3ActivateModelPartition(fmi3Instance instance, fmi3ValueReference clockReference,
                                      fmi3Float64 activationTime) {
  // Model partitions are activated only under scheduled execution, and
  // fmi3InstantiateScheduledExecution returns NULL. The message therefore names that interface and
  // not the lack of clocks.
  return (fmi3Status)zf_unsupported(the(instance), "fmi3ActivateModelPartition", "scheduled execution is not offered");
}

/* Model exchange: not offered ---------------------------------------------------------------- */

#define ZF_NO_ME "model exchange is not offered by this FMU"

fmi3Status fmi3EnterContinuousTimeMode(fmi3Instance instance) {
  // fmi3InstantiateModelExchange returns NULL, so an instance that exists was made for
  // co-simulation. The functions in this group stay defined so that an importer binding the whole
  // API finds each symbol.
  return (fmi3Status)zf_unsupported(the(instance), "fmi3EnterContinuousTimeMode", ZF_NO_ME);
}
fmi3Status fmi3CompletedIntegratorStep(fmi3Instance instance, fmi3Boolean noSetFMUStatePriorToCurrentPoint,
                                       fmi3Boolean* enterEventMode, fmi3Boolean* terminateSimulation) {
  // enterEventMode and terminateSimulation are not written. In co-simulation the importer learns
  // about events and termination from fmi3DoStep.
  return (fmi3Status)zf_unsupported(the(instance), "fmi3CompletedIntegratorStep", ZF_NO_ME);
}
fmi3Status fmi3SetTime(fmi3Instance instance, fmi3Float64 time) {
  // The time field of the instance is left alone. Time is given through
  // fmi3EnterInitializationMode and fmi3DoStep.
  return (fmi3Status)zf_unsupported(the(instance), "fmi3SetTime", ZF_NO_ME);
}
fmi3Status fmi3SetContinuousStates(fmi3Instance instance, const fmi3Float64 continuousStates[],
                                   size_t nContinuousStates) {
  // The state values are not read, so the model's variables are the same after the call as before
  // it.
  return (fmi3Status)zf_unsupported(the(instance), "fmi3SetContinuousStates", ZF_NO_ME);
}
fmi3Status fmi3GetContinuousStateDerivatives(fmi3Instance instance, fmi3Float64 derivatives[],
                                             size_t nContinuousStates) {
  return (fmi3Status)zf_unsupported(the(instance), "fmi3GetContinuousStateDerivatives", ZF_NO_ME);
}
fmi3Status fmi3GetEventIndicators(fmi3Instance instance, fmi3Float64 eventIndicators[], size_t nEventIndicators) {
  return (fmi3Status)zf_unsupported(the(instance), "fmi3GetEventIndicators", ZF_NO_ME);
}
fmi3Status fmi3GetContinuousStates(fmi3Instance instance, fmi3Float64 continuousStates[], size_t nContinuousStates) {
  return (fmi3Status)zf_unsupported(the(instance), "fmi3GetContinuousStates", ZF_NO_ME);
}
fmi3Status fmi3GetNominalsOfContinuousStates(fmi3Instance instance, fmi3Float64 nominals[],
                                             size_t nContinuousStates) {
  return (fmi3Status)zf_unsupported(the(instance), "fmi3GetNominalsOfContinuousStates", ZF_NO_ME);
}
fmi3Status fmi3GetNumberOfEventIndicators(fmi3Instance instance, size_t* nEventIndicators) {
  // The count is not set to 0: the answer is an error, not an empty list, so the caller's variable
  // keeps its old value.
  return (fmi3Status)zf_unsupported(the(instance), "fmi3GetNumberOfEventIndicators", ZF_NO_ME);
}
fmi3Status fmi3GetNumberOfContinuousStates(fmi3Instance instance, size_t* nContinuousStates) {
  // As with the event indicators, the output is left unwritten. An importer that allocates by this
  // count must test the status before using it.
  return (fmi3Status)zf_unsupported(the(instance), "fmi3GetNumberOfContinuousStates", ZF_NO_ME);
}

/* Co-simulation ------------------------------------------------------------------------------ */

fmi3Status fmi3GetOutputDerivatives(fmi3Instance instance, const fmi3ValueReference valueReferences[],
                                    size_t nValueReferences, const fmi3Int32 orders[], fmi3Float64 values[],
                                    size_t nValues) {
  // The orders are not examined: even a request for first-order derivatives is refused, and values
  // stays untouched.
  return (fmi3Status)zf_unsupported(the(instance), "fmi3GetOutputDerivatives", "maxOutputDerivativeOrder is 0");
}

/* An event found in the step sets eventHandlingNeeded; a step that ends the simulation sets
 * terminateSimulation. Steps never return early. */
fmi3Status fmi3DoStep(fmi3Instance instance, fmi3Float64 currentCommunicationPoint,
                      fmi3Float64 communicationStepSize, fmi3Boolean noSetFMUStatePriorToCurrentPoint,
                      fmi3Boolean* eventHandlingNeeded, fmi3Boolean* terminateSimulation, fmi3Boolean* earlyReturn,
                      fmi3Float64* lastSuccessfulTime) {
  // Both start as false, so if the frame turns the step down without setting them, the outputs
  // below still get defined values.
  bool event = false, terminate = false;
  zf_status status = zf_do_step(the(instance), "fmi3DoStep", currentCommunicationPoint, communicationStepSize,
                                &event, &terminate);
  // The outputs are filled in whatever the status, and each pointer may be null if the importer
  // does not want that value. The result is collected in a local bool first, so the frame never
  // sees a null output pointer from here.
  if (eventHandlingNeeded) *eventHandlingNeeded = event;
  if (terminateSimulation) *terminateSimulation = terminate;
  if (earlyReturn) *earlyReturn = false;
  // The time is read after the step, so it is whatever the frame left on the instance, also when
  // the step failed. A null instance has no time to read; *lastSuccessfulTime is then not written,
  // although the other outputs are.
  if (lastSuccessfulTime && instance) *lastSuccessfulTime = the(instance)->time;
  // The status goes back as it came. Where fmi2DoStep turns a successful but final step into
  // fmi2Discard, here ZF_OK stays a success, and the end of the simulation is told by
  // terminateSimulation alone.
  return (fmi3Status)status;
}
