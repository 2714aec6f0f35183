/* tests/fmu/room/room3.c: a small FMI 3.0 co-simulation tank for the FMU room's tests (room3.xml describes it).
 *
 * level' = gain * valve / area; x[i] = i * level; A is a 2x3 tunable table. A step that crosses
 * eventAt reports an event, one that reaches stopAt asks to terminate, one that reaches failAt
 * fails with a logged error. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "fmi3Functions.h"

/* Implements the FMI 3.0 co-simulation calls for a small tank whose whole state sits in one heap
   struct, passed around as the opaque instance handle. Instantiation fills in the defaults,
   entering initialization sets the clock, and each step integrates the level and refreshes the
   outputs derived from it. Getters and setters copy straight between that struct and the caller's
   arrays, selected by the value references numbered here. The numbers come from position, so
   inserting a name in the middle shifts every later one. */
enum { vrTime, vrLevel, vrValve, vrGain, vrArea, vrN, vrX, vrA, vrBig, vrSmall, vrF, vrOn, vrLabel, vrEventAt,
       vrStopAt, vrFailAt, vrBlob, vrTick, vrMode };

/* The accessors copy fields bytewise, so each exposed field needs the same size as the FMI type it
   is read and written through. */
typedef struct {
  fmi3InstanceEnvironment environment;
  fmi3LogMessageCallback log;
  double time, level, valve, gain, area, x[3], eventAt, stopAt, failAt;
  int32_t A[6];
  uint64_t n, big;
  int8_t small;
  float f;
  bool on;
  int64_t mode;
  char label[64];
} Tank;

#define UNUSED(x) (void)(x)

/* Accepts only the one token. No instance exists yet at that point, so a mismatch is logged
   through the callback arguments and returns NULL. */
fmi3Instance fmi3InstantiateCoSimulation(fmi3String name, fmi3String token, fmi3String resources, fmi3Boolean visible,
                                         fmi3Boolean loggingOn, fmi3Boolean eventModeUsed,
                                         fmi3Boolean earlyReturnAllowed, const fmi3ValueReference required[],
                                         size_t nRequired, fmi3InstanceEnvironment environment,
                                         fmi3LogMessageCallback log, fmi3IntermediateUpdateCallback update) {
  UNUSED(name); UNUSED(resources); UNUSED(visible); UNUSED(loggingOn); UNUSED(eventModeUsed);
  UNUSED(earlyReturnAllowed); UNUSED(required); UNUSED(nRequired); UNUSED(update);
  if (strcmp(token, "{room3}") != 0) {
    log(environment, fmi3Error, "logStatusError", "wrong instantiation token");
    return NULL;
  }
  /* Zeroed memory gives level, valve, x, f, small and on their starting value of 0; only nonzero
     defaults are set below. */
  Tank* t = calloc(1, sizeof *t);
  t->environment = environment;
  t->log = log;
  t->gain = 1;
  /* Used as a divisor in every step, so it must not start at zero. */
  t->area = 2;
  t->n = 3;
  /* The largest uint64_t; a round trip through double would not preserve it. */
  t->big = 18446744073709551615u;
  /* Far beyond short simulations, so no event, stop or failure occurs until a caller sets an
     earlier time. */
  t->eventAt = t->stopAt = t->failAt = 1e9;
  for (int i = 0; i < 6; ++i) t->A[i] = i + 1;
  t->mode = 1;
  strcpy(t->label, "tank");
  return t;
}

/* The label is stored inside the struct, so a single free releases everything. */
void fmi3FreeInstance(fmi3Instance instance) { free(instance); }
fmi3Status fmi3SetDebugLogging(fmi3Instance instance, fmi3Boolean on, size_t n, const fmi3String categories[]) {
  UNUSED(instance); UNUSED(on); UNUSED(n); UNUSED(categories);
  return fmi3OK;
}
/* Only the start time matters; values set before this call are kept. */
fmi3Status fmi3EnterInitializationMode(fmi3Instance instance, fmi3Boolean tolDefined, fmi3Float64 tol,
                                       fmi3Float64 start, fmi3Boolean stopDefined, fmi3Float64 stop) {
  UNUSED(tolDefined); UNUSED(tol); UNUSED(stopDefined); UNUSED(stop);
  ((Tank*)instance)->time = start;
  return fmi3OK;
}
fmi3Status fmi3ExitInitializationMode(fmi3Instance instance) { UNUSED(instance); return fmi3OK; }
fmi3Status fmi3Terminate(fmi3Instance instance) { UNUSED(instance); return fmi3OK; }

fmi3Status fmi3DoStep(fmi3Instance instance, fmi3Float64 now, fmi3Float64 h, fmi3Boolean noPrior,
                      fmi3Boolean* eventNeeded, fmi3Boolean* terminate, fmi3Boolean* earlyReturn,
                      fmi3Float64* lastTime) {
  Tank* t = instance;
  UNUSED(noPrior);
  *eventNeeded = *terminate = *earlyReturn = false;
  *lastTime = now;
  /* Checked before any state changes, so a failed step leaves level and time as they were and
     reports now as the last time reached. */
  if (now + h >= t->failAt) {
    char message[80];
    snprintf(message, sizeof message, "the valve is stuck (at t=%g)", now);
    t->log(t->environment, fmi3Error, "logStatusError", message);
    return fmi3Error;
  }
  /* One explicit Euler step: with gain 1, valve 4, area 2 and h 0.5 the level rises by 1, and from
     0 that makes x 1, 2, 3. */
  t->level += t->gain * t->valve / t->area * h;
  /* x and f are refreshed only here, so a level written through a setter reaches them after the
     next successful step. */
  for (int i = 0; i < 3; ++i) t->x[i] = (i + 1) * t->level;
  t->f = (float)t->level;
  t->time = *lastTime = now + h;
  *eventNeeded = now < t->eventAt && t->eventAt <= now + h;
  *terminate = now + h >= t->stopAt;
  return fmi3OK;
}

/* Getters and setters: value references in ascending order of the enum above. */
#define COPY(dst, src, count) memcpy((dst), (src), sizeof(*(dst)) * (count))
/* Getter and setter share one BODY, told apart by get. k is the running offset into values: asking
   for vrLevel, vrX, vrGain reads from offsets 0, 1 and 4, because vrX takes three. The setter
   casts const away only so that v has one type; with get at 0 the caller's array is just read. */
#define ACCESSORS(T, NAME, BODY)                                                                          \
  fmi3Status fmi3Get##NAME(fmi3Instance instance, const fmi3ValueReference vr[], size_t nvr, T values[],  \
                           size_t nValues) {                                                               \
    Tank* t = instance;                                                                                    \
    size_t k = 0;                                                                                          \
    int get = 1;                                                                                           \
    T* v = values;                                                                                         \
    UNUSED(nValues); UNUSED(t); UNUSED(k); UNUSED(get); UNUSED(v); UNUSED(vr);                             \
    for (size_t i = 0; i < nvr; ++i) { BODY }                                                              \
    return fmi3OK;                                                                                         \
  }                                                                                                        \
  fmi3Status fmi3Set##NAME(fmi3Instance instance, const fmi3ValueReference vr[], size_t nvr,              \
                           const T values[], size_t nValues) {                                             \
    Tank* t = instance;                                                                                    \
    size_t k = 0;                                                                                          \
    int get = 0;                                                                                           \
    T* v = (T*)values;                                                                                     \
    UNUSED(nValues); UNUSED(t); UNUSED(k); UNUSED(get); UNUSED(v); UNUSED(vr);                             \
    for (size_t i = 0; i < nvr; ++i) { BODY }                                                              \
    return fmi3OK;                                                                                         \
  }

/* One value reference: copies [count] values between the instance's [field] and v[k...]. */
#define FIELD(ref, field, count)                                  \
  if (vr[i] == ref) {                                             \
    if (get) COPY(v + k, field, count); else COPY(field, v + k, count); \
    k += count;                                                   \
    continue;                                                     \
  }
/* Reached only when no FIELD matched, since a match continues the loop. References handled earlier
   in the same call stay copied. A type listing only NONE still returns fmi3OK for an empty
   request. */
#define NONE return fmi3Error;

ACCESSORS(fmi3Float64, Float64,
          FIELD(vrTime, &t->time, 1) FIELD(vrLevel, &t->level, 1) FIELD(vrValve, &t->valve, 1)
          FIELD(vrGain, &t->gain, 1) FIELD(vrArea, &t->area, 1) FIELD(vrX, t->x, 3)
          FIELD(vrEventAt, &t->eventAt, 1) FIELD(vrStopAt, &t->stopAt, 1) FIELD(vrFailAt, &t->failAt, 1) NONE)
ACCESSORS(fmi3Float32, Float32, FIELD(vrF, &t->f, 1) NONE)
ACCESSORS(fmi3Int8, Int8, FIELD(vrSmall, &t->small, 1) NONE)
ACCESSORS(fmi3UInt8, UInt8, NONE)
ACCESSORS(fmi3Int16, Int16, NONE)
ACCESSORS(fmi3UInt16, UInt16, NONE)
ACCESSORS(fmi3Int32, Int32, FIELD(vrA, t->A, 6) NONE)
ACCESSORS(fmi3UInt32, UInt32, NONE)
ACCESSORS(fmi3Int64, Int64, FIELD(vrMode, &t->mode, 1) NONE)
ACCESSORS(fmi3UInt64, UInt64, FIELD(vrN, &t->n, 1) FIELD(vrBig, &t->big, 1) NONE)
ACCESSORS(fmi3Boolean, Boolean, FIELD(vrOn, &t->on, 1) NONE)

fmi3Status fmi3GetString(fmi3Instance instance, const fmi3ValueReference vr[], size_t nvr, fmi3String values[],
                         size_t nValues) {
  UNUSED(vr); UNUSED(nValues);
  /* Hands out a pointer into the instance, not a copy: it dies with the instance, and a later
     fmi3SetString changes the text behind it. */
  for (size_t i = 0; i < nvr; ++i) values[i] = ((Tank*)instance)->label;
  return fmi3OK;
}
fmi3Status fmi3SetString(fmi3Instance instance, const fmi3ValueReference vr[], size_t nvr, const fmi3String values[],
                         size_t nValues) {
  UNUSED(vr); UNUSED(nValues);
  /* Cuts the text to 63 characters plus the terminator; with several values the last one remains. */
  for (size_t i = 0; i < nvr; ++i) snprintf(((Tank*)instance)->label, sizeof ((Tank*)instance)->label, "%s", values[i]);
  return fmi3OK;
}
