/* tests/fmu/frame/fmi2_frame.c: every function of the FMI 2.0 C API over the frame (frame.h), for
 * co-simulation. Model-exchange functions, FMU states and derivatives answer fmi2Error and log why. */
#include <string.h>

#include "fmi2Functions.h"
#include "frame.h"

/* Most functions here answer that the FMU does not offer them, whatever their arguments. */
#pragma GCC diagnostic ignored "-Wunused-parameter"

/* FMI 2's logger takes a printf format: a '%' of ours is doubled so it prints as itself. */
static void emit(zf_instance* instance, zf_status status, const char* category, const char* text) {
  /* Messages are rewritten into this fixed stack buffer, so text that does not fit in 1023 bytes
     after doubling is cut short without notice. */
  char escaped[1024];
  size_t n = 0;
  /* One pass can write two bytes and the terminator needs a third, hence n + 2. The last pass can
     start at n = 1021, fill indexes 1021 and 1022, and leave index 1023 for the '\0'. */
  for (const char* c = text; *c != '\0' && n + 2 < sizeof escaped; c++) {
    /* "50% done" goes out as "50%% done". The logger gets no arguments after the format, so a
       single '%' would make it read arguments that were not passed. */
    if (*c == '%') escaped[n++] = '%';
    escaped[n++] = *c;
  }
  escaped[n] = '\0';
  ((fmi2CallbackLogger)instance->logger)(instance->environment, instance->name, (fmi2Status)status, category,
                                         escaped);
}

/* This is a plain cast with no check, so a null component stays null. Code that reads a field
   through it first needs a ZF_OK from the frame or its own null test. */
static zf_instance* the(fmi2Component c) { return (zf_instance*)c; }

const char* fmi2GetTypesPlatform(void) { return fmi2TypesPlatform; }
const char* fmi2GetVersion(void) { return fmi2Version; }

fmi2Status fmi2SetDebugLogging(fmi2Component c, fmi2Boolean loggingOn, size_t nCategories,
                               const fmi2String categories[]) {
  /* fmi2Boolean is an int, so comparing with fmi2False turns any nonzero value into true. The
     result is cast straight to fmi2Status, here and in the other functions, which requires
     zf_status to number its values as fmi2Status does. */
  return (fmi2Status)zf_set_debug_logging(the(c), "fmi2SetDebugLogging", loggingOn != fmi2False, nCategories,
                                          categories);
}

fmi2Component fmi2Instantiate(fmi2String instanceName, fmi2Type fmuType, fmi2String fmuGUID,
                              fmi2String fmuResourceLocation, const fmi2CallbackFunctions* functions,
                              fmi2Boolean visible, fmi2Boolean loggingOn) {
  /* The logger is kept under the version-neutral type zf_callback. emit casts it back to
     fmi2CallbackLogger before the call, because C only defines calling a function through its own
     type. A null functions struct yields a null logger and environment instead of being
     dereferenced. */
  zf_callback logger = functions ? (zf_callback)functions->logger : NULL;
  void* environment = functions ? functions->componentEnvironment : NULL;
  if (fmuType != fmi2CoSimulation) {
    /* A refusal needs an instance to log through, so one is made just for the message. It takes
       the model's own token and has logging forced on, so neither fmuGUID nor loggingOn plays a
       part in this branch. */
    zf_instance* dummy = zf_instantiate(instanceName, zf_the_model.token, true, emit, environment, logger);
    zf_unsupported(dummy, "fmi2Instantiate", "this FMU is for co-simulation only, not model exchange");
    /* The temporary instance is released before returning, so the importer gets NULL and has
       nothing to free. */
    zf_free(dummy);
    return NULL;
  }
  /* The pointer returned here is the component that the importer hands back to every other call.
     The resource location and the visible flag are not used. */
  return zf_instantiate(instanceName, fmuGUID, loggingOn != fmi2False, emit, environment, logger);
}

void fmi2FreeInstance(fmi2Component c) { zf_free(the(c)); }

fmi2Status fmi2SetupExperiment(fmi2Component c, fmi2Boolean toleranceDefined, fmi2Real tolerance,
                               fmi2Real startTime, fmi2Boolean stopTimeDefined, fmi2Real stopTime) {
  /* The mode check comes first, and the instance is written only after ZF_OK. Of the experiment's
     settings only startTime is kept; the tolerance and the stop time are ignored. */
  zf_status status = zf_require(the(c), "fmi2SetupExperiment", ZF_IN(ZF_INSTANTIATED));
  /* FMI 2 gives the start time here and not when entering initialization mode, so it waits in the
     time field until fmi2EnterInitializationMode reads it. */
  if (status == ZF_OK) the(c)->time = startTime;
  return (fmi2Status)status;
}

fmi2Status fmi2EnterInitializationMode(fmi2Component c) {
  zf_instance* instance = the(c);
  /* The time argument is evaluated before the frame sees the instance, so a null component has to
     be caught here. The 0 only fills the argument in that case. Otherwise it is the start time
     left by fmi2SetupExperiment. */
  return (fmi2Status)zf_enter_initialization(instance, "fmi2EnterInitializationMode", instance ? instance->time : 0);
}

fmi2Status fmi2ExitInitializationMode(fmi2Component c) {
  /* FMI 2 co-simulation has no event mode, so initialization leads straight to step mode. The FMI
     3 counterpart has to choose between the two. */
  return (fmi2Status)zf_exit_initialization(the(c), "fmi2ExitInitializationMode", ZF_STEP_MODE);
}

fmi2Status fmi2Terminate(fmi2Component c) { return (fmi2Status)zf_terminate(the(c), "fmi2Terminate"); }
fmi2Status fmi2Reset(fmi2Component c) { return (fmi2Status)zf_reset(the(c), "fmi2Reset"); }

/* Getters and setters ------------------------------------------------------------------------ */

#define ZF_ACCESS(Name, CType, ZType, Repr)                                                                    \
  fmi2Status fmi2Get##Name(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, CType value[]) {         \
    return (fmi2Status)zf_get(the(c), "fmi2Get" #Name, ZType, vr, nvr, (void*)value, nvr, Repr);                \
  }                                                                                                           \
  fmi2Status fmi2Set##Name(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, const CType value[]) {   \
    return (fmi2Status)zf_set(the(c), "fmi2Set" #Name, ZType, vr, nvr, (const void*)value, nvr, Repr);          \
  }

/* Each line defines a getter and setter pair, and #Name builds the function name used for logging,
   such as "fmi2GetReal". FMI 2 has exactly one value per reference, so nvr serves as both the
   reference count and the value count. fmi2Boolean is an int, which is why booleans need
   ZF_BOOL_AS_INT here and not ZF_AS_STORED. */
ZF_ACCESS(Real, fmi2Real, ZF_FLOAT64, ZF_AS_STORED)
ZF_ACCESS(Integer, fmi2Integer, ZF_INT32, ZF_AS_STORED)
ZF_ACCESS(Boolean, fmi2Boolean, ZF_BOOL, ZF_BOOL_AS_INT)
ZF_ACCESS(String, fmi2String, ZF_STRING, ZF_STRING_POINTERS)

/* FMU states and derivatives: declared false in modelDescription.xml ------------------------- */

fmi2Status fmi2GetFMUstate(fmi2Component c, fmi2FMUstate* FMUstate) {
  /* The state pointer is left unwritten, as are the output arguments of the other refused
     functions, so a caller must look at the status before using them. */
  return (fmi2Status)zf_unsupported(the(c), "fmi2GetFMUstate", "canGetAndSetFMUstate is false");
}
fmi2Status fmi2SetFMUstate(fmi2Component c, fmi2FMUstate FMUstate) {
  return (fmi2Status)zf_unsupported(the(c), "fmi2SetFMUstate", "canGetAndSetFMUstate is false");
}
fmi2Status fmi2FreeFMUstate(fmi2Component c, fmi2FMUstate* FMUstate) {
  return (fmi2Status)zf_unsupported(the(c), "fmi2FreeFMUstate", "canGetAndSetFMUstate is false");
}
fmi2Status fmi2SerializedFMUstateSize(fmi2Component c, fmi2FMUstate FMUstate, size_t* size) {
  return (fmi2Status)zf_unsupported(the(c), "fmi2SerializedFMUstateSize", "canSerializeFMUstate is false");
}
fmi2Status fmi2SerializeFMUstate(fmi2Component c, fmi2FMUstate FMUstate, fmi2Byte serializedState[], size_t size) {
  return (fmi2Status)zf_unsupported(the(c), "fmi2SerializeFMUstate", "canSerializeFMUstate is false");
}
fmi2Status fmi2DeSerializeFMUstate(fmi2Component c, const fmi2Byte serializedState[], size_t size,
                                   fmi2FMUstate* FMUstate) {
  return (fmi2Status)zf_unsupported(the(c), "fmi2DeSerializeFMUstate", "canSerializeFMUstate is false");
}
fmi2Status fmi2GetDirectionalDerivative(fmi2Component c, const fmi2ValueReference vUnknown_ref[], size_t nUnknown,
                                        const fmi2ValueReference vKnown_ref[], size_t nKnown,
                                        const fmi2Real dvKnown[], fmi2Real dvUnknown[]) {
  return (fmi2Status)zf_unsupported(the(c), "fmi2GetDirectionalDerivative",
                                    "providesDirectionalDerivative is false");
}

/* Model exchange: not offered ---------------------------------------------------------------- */

#define ZF_NO_ME "model exchange is not offered by this FMU"

/* fmi2Instantiate returns NULL for model exchange, so a component that exists was made for
   co-simulation. These functions remain defined so that an importer binding the whole API finds
   each symbol. */
fmi2Status fmi2EnterEventMode(fmi2Component c) {
  return (fmi2Status)zf_unsupported(the(c), "fmi2EnterEventMode", ZF_NO_ME);
}
fmi2Status fmi2NewDiscreteStates(fmi2Component c, fmi2EventInfo* fmi2eventInfo) {
  return (fmi2Status)zf_unsupported(the(c), "fmi2NewDiscreteStates", ZF_NO_ME);
}
fmi2Status fmi2EnterContinuousTimeMode(fmi2Component c) {
  return (fmi2Status)zf_unsupported(the(c), "fmi2EnterContinuousTimeMode", ZF_NO_ME);
}
fmi2Status fmi2CompletedIntegratorStep(fmi2Component c, fmi2Boolean noSetFMUStatePriorToCurrentPoint,
                                       fmi2Boolean* enterEventMode, fmi2Boolean* terminateSimulation) {
  return (fmi2Status)zf_unsupported(the(c), "fmi2CompletedIntegratorStep", ZF_NO_ME);
}
/* The instance's time field is not changed by this call. */
fmi2Status fmi2SetTime(fmi2Component c, fmi2Real time) {
  return (fmi2Status)zf_unsupported(the(c), "fmi2SetTime", ZF_NO_ME);
}
fmi2Status fmi2SetContinuousStates(fmi2Component c, const fmi2Real x[], size_t nx) {
  return (fmi2Status)zf_unsupported(the(c), "fmi2SetContinuousStates", ZF_NO_ME);
}
fmi2Status fmi2GetDerivatives(fmi2Component c, fmi2Real derivatives[], size_t nx) {
  return (fmi2Status)zf_unsupported(the(c), "fmi2GetDerivatives", ZF_NO_ME);
}
fmi2Status fmi2GetEventIndicators(fmi2Component c, fmi2Real eventIndicators[], size_t ni) {
  return (fmi2Status)zf_unsupported(the(c), "fmi2GetEventIndicators", ZF_NO_ME);
}
fmi2Status fmi2GetContinuousStates(fmi2Component c, fmi2Real x[], size_t nx) {
  return (fmi2Status)zf_unsupported(the(c), "fmi2GetContinuousStates", ZF_NO_ME);
}
fmi2Status fmi2GetNominalsOfContinuousStates(fmi2Component c, fmi2Real x_nominal[], size_t nx) {
  return (fmi2Status)zf_unsupported(the(c), "fmi2GetNominalsOfContinuousStates", ZF_NO_ME);
}

/* Co-simulation ------------------------------------------------------------------------------ */

fmi2Status fmi2SetRealInputDerivatives(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                                       const fmi2Integer order[], const fmi2Real value[]) {
  return (fmi2Status)zf_unsupported(the(c), "fmi2SetRealInputDerivatives", "canInterpolateInputs is false");
}
fmi2Status fmi2GetRealOutputDerivatives(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                                        const fmi2Integer order[], fmi2Real value[]) {
  return (fmi2Status)zf_unsupported(the(c), "fmi2GetRealOutputDerivatives", "maxOutputDerivativeOrder is 0");
}

/* A step that ends the simulation answers fmi2Discard; fmi2GetBooleanStatus(fmi2Terminated) then
 * says so. */
fmi2Status fmi2DoStep(fmi2Component c, fmi2Real currentCommunicationPoint, fmi2Real communicationStepSize,
                      fmi2Boolean noSetFMUStatePriorToCurrentCommunicationPoint) {
  /* The frame reports events for both FMI versions, but fmi2DoStep has no output for them, so
     event is received and then dropped. */
  bool event = false, terminate = false;
  zf_status status =
      zf_do_step(the(c), "fmi2DoStep", currentCommunicationPoint, communicationStepSize, &event, &terminate);
  /* Only a clean ZF_OK is turned into fmi2Discard. If the step ends with any other status, that
     status is returned even when terminate is set, so a warning or an error is not hidden. */
  if (status == ZF_OK && terminate) return fmi2Discard;
  return (fmi2Status)status;
}

fmi2Status fmi2CancelStep(fmi2Component c) {
  return (fmi2Status)zf_unsupported(the(c), "fmi2CancelStep", "steps are never asynchronous");
}

fmi2Status fmi2GetStatus(fmi2Component c, const fmi2StatusKind s, fmi2Status* value) {
  return (fmi2Status)zf_unsupported(the(c), "fmi2GetStatus", "steps are never asynchronous");
}
fmi2Status fmi2GetRealStatus(fmi2Component c, const fmi2StatusKind s, fmi2Real* value) {
  /* The kind is tested before the mode, so an unsupported kind gets its own message and *value is
     not written. */
  if (s != fmi2LastSuccessfulTime) {
    return (fmi2Status)zf_unsupported(the(c), "fmi2GetRealStatus", "only fmi2LastSuccessfulTime");
  }
  zf_status status = zf_require(the(c), "fmi2GetRealStatus", ZF_ANY_MODE);
  /* This is the same field that fmi2SetupExperiment fills. After a setup with startTime 2.0 and
     before any further call, it reads 2.0. */
  if (status == ZF_OK) *value = the(c)->time;
  return (fmi2Status)status;
}
fmi2Status fmi2GetIntegerStatus(fmi2Component c, const fmi2StatusKind s, fmi2Integer* value) {
  return (fmi2Status)zf_unsupported(the(c), "fmi2GetIntegerStatus", "no integer status is defined");
}
fmi2Status fmi2GetBooleanStatus(fmi2Component c, const fmi2StatusKind s, fmi2Boolean* value) {
  if (s != fmi2Terminated) return (fmi2Status)zf_unsupported(the(c), "fmi2GetBooleanStatus", "only fmi2Terminated");
  zf_status status = zf_require(the(c), "fmi2GetBooleanStatus", ZF_ANY_MODE);
  /* The terminated flag lives on the instance, so the importer can ask for it in a separate call
     after fmi2DoStep has answered fmi2Discard. */
  if (status == ZF_OK) *value = the(c)->terminated ? fmi2True : fmi2False;
  return (fmi2Status)status;
}
fmi2Status fmi2GetStringStatus(fmi2Component c, const fmi2StatusKind s, fmi2String* value) {
  return (fmi2Status)zf_unsupported(the(c), "fmi2GetStringStatus", "steps are never asynchronous");
}
