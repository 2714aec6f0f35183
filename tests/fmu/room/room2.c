/* tests/fmu/room/room2.c: a small FMI 2.0 co-simulation tank for the FMU room's tests (room2.xml describes it).
 *
 * level' = gain * valve / area while enabled; count counts the steps. A step that reaches failAt
 * fails with a logged error; one that reaches stopAt ends the simulation (fmi2Discard, terminated).
 * fetches counts the calls of fmi2GetReal. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "fmi2Functions.h"

/* Simulates a tank whose whole state lives in one Tank, created by fmi2Instantiate, passed to
   every later call as the component and released by fmi2FreeInstance. Value references are plain
   indices into its real and integer arrays, so getters and setters only copy by index; the
   numbering here must agree with the value references in room2.xml. Start values are written
   before fmi2ExitInitializationMode, which derives the volume from them. fmi2DoStep then advances
   the level from the current inputs, or stops at one of two time limits. vrCount_ has to stay
   last, as it sizes the arrays. */
enum { vrLevel, vrValve, vrGain, vrArea, vrCount, vrEnabled, vrLabel, vrFailAt, vrStopAt, vrDerLevel, vrMode, vrG,
       vrVolume, vrTime, vrFetches, vrCount_ };

/* Both arrays span all the references, so each variable uses one slot in the array of its type and
   the matching slot in the other stays idle. Booleans share the integer array, and the label has a
   buffer of its own. */
typedef struct {
  fmi2CallbackFunctions callbacks;
  double real[vrCount_];
  int integer[vrCount_];
  char label[64];
  int terminated;
} Tank;

/* The time printed is the stored one, which moves only when a step completes. */
static void logError(Tank* t, const char* message) {
  t->callbacks.logger(t->callbacks.componentEnvironment, "room2", fmi2Error, "logStatusError", "%s (at t=%g)", message,
                      t->real[vrTime]);
}

const char* fmi2GetTypesPlatform(void) { return fmi2TypesPlatform; }
const char* fmi2GetVersion(void) { return fmi2Version; }

fmi2Component fmi2Instantiate(fmi2String name, fmi2Type type, fmi2String guid, fmi2String resources,
                              const fmi2CallbackFunctions* callbacks, fmi2Boolean visible, fmi2Boolean loggingOn) {
  (void)name; (void)resources; (void)visible; (void)loggingOn;
  /* The guid must equal the one in the model description, which ties the binary to its XML. No
     instance exists yet, so the refusal is logged through the caller's callbacks. */
  if (type != fmi2CoSimulation || strcmp(guid, "{room2}") != 0) {
    callbacks->logger(callbacks->componentEnvironment, "room2", fmi2Error, "logStatusError", "wrong guid %s", guid);
    return NULL;
  }
  /* Zeroed memory supplies the remaining start values: level, valve, the counters and the
     terminated flag all begin at 0. */
  Tank* t = calloc(1, sizeof *t);
  /* The structure is copied, so logError does not depend on the caller keeping its own. */
  t->callbacks = *callbacks;
  t->real[vrGain] = 1;
  t->real[vrArea] = 2;
  /* Both limits start far beyond any time the tests reach, so neither takes effect until it is
     set. */
  t->real[vrFailAt] = 1e9;
  t->real[vrStopAt] = 1e9;
  t->real[vrG] = 9.81;
  t->integer[vrEnabled] = 1;
  t->integer[vrMode] = 1;
  strcpy(t->label, "tank");
  return t;
}

void fmi2FreeInstance(fmi2Component c) { free(c); }
fmi2Status fmi2SetDebugLogging(fmi2Component c, fmi2Boolean on, size_t n, const fmi2String categories[]) {
  (void)c; (void)on; (void)n; (void)categories;
  return fmi2OK;
}
fmi2Status fmi2SetupExperiment(fmi2Component c, fmi2Boolean tolDefined, fmi2Real tol, fmi2Real start,
                               fmi2Boolean stopDefined, fmi2Real stop) {
  (void)tolDefined; (void)tol; (void)stopDefined; (void)stop;
  ((Tank*)c)->real[vrTime] = start;
  return fmi2OK;
}
fmi2Status fmi2EnterInitializationMode(fmi2Component c) { (void)c; return fmi2OK; }
fmi2Status fmi2ExitInitializationMode(fmi2Component c) {
  Tank* t = c;
  /* Computed once, after the start values are in: with the default area 2 and level 0 it is 0.
     Steps do not update it. */
  t->real[vrVolume] = t->real[vrArea] * t->real[vrLevel];
  return fmi2OK;
}
fmi2Status fmi2Terminate(fmi2Component c) { (void)c; return fmi2OK; }

/* Both limits are tested against the end of the step and before any state changes, so a step that
   fails or stops leaves level, count and time as they were. If both are reached, failAt wins. */
fmi2Status fmi2DoStep(fmi2Component c, fmi2Real now, fmi2Real h, fmi2Boolean noPrior) {
  Tank* t = c;
  (void)noPrior;
  if (now + h >= t->real[vrFailAt]) {
    logError(t, "the valve is stuck");
    return fmi2Error;
  }
  /* With stopAt at 1.0, the step from 0.5 of length 0.5 ends here, since reaching the limit is
     enough. fmi2Discard alone does not say why, so the flag is kept for fmi2GetBooleanStatus. */
  if (now + h >= t->real[vrStopAt]) {
    t->terminated = 1;
    return fmi2Discard;
  }
  /* The rate is held constant over the step and stays readable as der(level): gain 1, valve 0.5
     and area 2 give 0.25, which adds 0.025 to the level in a step of 0.1. */
  t->real[vrDerLevel] = t->integer[vrEnabled] ? t->real[vrGain] * t->real[vrValve] / t->real[vrArea] : 0;
  t->real[vrLevel] += t->real[vrDerLevel] * h;
  t->integer[vrCount] += 1;
  t->real[vrTime] = now + h;
  return fmi2OK;
}

fmi2Status fmi2GetBooleanStatus(fmi2Component c, const fmi2StatusKind kind, fmi2Boolean* value) {
  /* Termination is the only status this tank can answer. */
  if (kind != fmi2Terminated) return fmi2Discard;
  *value = ((Tank*)c)->terminated;
  return fmi2OK;
}

/* Counts calls, not values: fetching many reals in one call adds 1. The counter sits in the
   integer array, so reading it through fmi2GetInteger does not change it. */
fmi2Status fmi2GetReal(fmi2Component c, const fmi2ValueReference vr[], size_t n, fmi2Real value[]) {
  ((Tank*)c)->integer[vrFetches] += 1; /* lets the tests see how often the importer fetches */
  for (size_t i = 0; i < n; ++i) value[i] = ((Tank*)c)->real[vr[i]];
  return fmi2OK;
}
fmi2Status fmi2GetInteger(fmi2Component c, const fmi2ValueReference vr[], size_t n, fmi2Integer value[]) {
  for (size_t i = 0; i < n; ++i) value[i] = ((Tank*)c)->integer[vr[i]];
  return fmi2OK;
}
fmi2Status fmi2GetBoolean(fmi2Component c, const fmi2ValueReference vr[], size_t n, fmi2Boolean value[]) {
  /* FMI 2.0 defines both fmi2Boolean and fmi2Integer as int, so the arrays can be passed straight
     on. */
  return fmi2GetInteger(c, vr, n, value);
}
fmi2Status fmi2GetString(fmi2Component c, const fmi2ValueReference vr[], size_t n, fmi2String value[]) {
  /* Gives out a pointer into the instance, not a copy: a later fmi2SetString changes the text
     behind it, and freeing the instance ends it. The label is the only string, so the reference is
     not needed. */
  for (size_t i = 0; i < n; ++i) value[i] = ((Tank*)c)->label;
  (void)vr;
  return fmi2OK;
}
fmi2Status fmi2SetReal(fmi2Component c, const fmi2ValueReference vr[], size_t n, const fmi2Real value[]) {
  for (size_t i = 0; i < n; ++i) ((Tank*)c)->real[vr[i]] = value[i];
  return fmi2OK;
}
fmi2Status fmi2SetInteger(fmi2Component c, const fmi2ValueReference vr[], size_t n, const fmi2Integer value[]) {
  for (size_t i = 0; i < n; ++i) ((Tank*)c)->integer[vr[i]] = value[i];
  return fmi2OK;
}
fmi2Status fmi2SetBoolean(fmi2Component c, const fmi2ValueReference vr[], size_t n, const fmi2Boolean value[]) {
  return fmi2SetInteger(c, vr, n, value);
}
fmi2Status fmi2SetString(fmi2Component c, const fmi2ValueReference vr[], size_t n, const fmi2String value[]) {
  (void)vr;
  /* The text is copied into the instance and cut to 63 characters plus the terminating zero. */
  for (size_t i = 0; i < n; ++i) snprintf(((Tank*)c)->label, sizeof ((Tank*)c)->label, "%s", value[i]);
  return fmi2OK;
}
