/* tests/fmu/models/events.c: a model with a time event and an end of its own: events2.fmu and
 * events3.fmu.
 *
 * At t = eventTime (1.5 s) `count` steps from 0 to 1: the step that reaches that time handles the
 * event inside itself and, in FMI 3, reports it with eventHandlingNeeded. The step that reaches
 * t = stopAt (3 s) ends the simulation: FMI 2 answers fmi2Discard and fmi2GetBooleanStatus
 * (fmi2Terminated) is then true; FMI 3 sets terminateSimulation. `ramp` follows t.
 *
 *   vr  name       causality    variability  type (FMI 2 / FMI 3)  start
 *    0  time       independent  continuous   -       / Float64
 *    1  count      output       discrete     Integer / Int32
 *    2  ramp       output       continuous   Real    / Float64
 *    3  eventTime  parameter    fixed        Real    / Float64     1.5 s
 *    4  stopAt     parameter    fixed        Real    / Float64     3 s
 */
#include "frame.h"

/* Communication points are n h in floating point: a time within this of an event time is at it. */
#define AT_EPSILON 1e-9

typedef struct {
  double time;
  int32_t count;
  double ramp, event_time, stop_at;
} events;

static const zf_var vars[] = {
    ZF_SCALAR("time", 0, ZF_FLOAT64, ZF_INDEPENDENT, ZF_CONTINUOUS, events, time),
    ZF_SCALAR("count", 1, ZF_INT32, ZF_OUTPUT, ZF_DISCRETE, events, count),
    ZF_SCALAR("ramp", 2, ZF_FLOAT64, ZF_OUTPUT, ZF_CONTINUOUS, events, ramp),
    ZF_SCALAR("eventTime", 3, ZF_FLOAT64, ZF_PARAMETER, ZF_FIXED, events, event_time),
    ZF_SCALAR("stopAt", 4, ZF_FLOAT64, ZF_PARAMETER, ZF_FIXED, events, stop_at),
};

static void calculate(void* state) {
  events* s = state;
  s->ramp = s->time;
}

static void init(void* state) {
  events* s = state;
  s->event_time = 1.5;
  s->stop_at = 3;
}

static zf_step step(zf_instance* instance, void* state, double t, double h) {
  events* s = state;
  double end = t + h;
  zf_step result = ZF_STEP_OK;
  if (s->count == 0 && end >= s->event_time - AT_EPSILON) {
    s->count = 1;
    zf_log(instance, ZF_OK, "logEvents", "time event at t = %g: count is 1", s->event_time);
    result = ZF_STEP_EVENT;
  }
  if (end >= s->stop_at - AT_EPSILON) {
    zf_log(instance, ZF_OK, "logEvents", "the model ends the simulation at t = %g", s->stop_at);
    result = ZF_STEP_TERMINATE;
  }
  return result;
}

const zf_model zf_the_model = {
#if ZF_FMI == 2
    "{3e8f21b7-events-0002-zup-test-fmu}",
#else
    "{3e8f21b7-events-0003-zup-test-fmu}",
#endif
    vars, sizeof vars / sizeof vars[0], sizeof(events), init, calculate, step,
};
