/* tests/fmu/models/refuse.c: a model that refuses to step past t = 1: refuse2.fmu and refuse3.fmu.
 *
 * A step that would end after t = 1 answers an error, after logging "step refused: the model
 * cannot go past t = 1" under logStatusError (when that category's logging is on). With the
 * default step of 0.01 s the step from t = 1 is the first one refused. `y` follows t.
 *
 *   vr  name  causality    variability  type (FMI 2 / FMI 3)
 *    0  time  independent  continuous   -    / Float64
 *    1  y     output       continuous   Real / Float64
 */
#include "frame.h"

#define LIMIT 1.0
#define AT_EPSILON 1e-9

typedef struct {
  double time, y;
} refuse;

static const zf_var vars[] = {
    ZF_SCALAR("time", 0, ZF_FLOAT64, ZF_INDEPENDENT, ZF_CONTINUOUS, refuse, time),
    ZF_SCALAR("y", 1, ZF_FLOAT64, ZF_OUTPUT, ZF_CONTINUOUS, refuse, y),
};

static void calculate(void* state) {
  refuse* s = state;
  s->y = s->time;
}

static void init(void* state) { (void)state; }

static zf_step step(zf_instance* instance, void* state, double t, double h) {
  (void)state;
  if (t + h > LIMIT + AT_EPSILON) {
    zf_log(instance, ZF_ERROR, "logStatusError", "step refused: the model cannot go past t = 1");
    return ZF_STEP_REFUSED;
  }
  return ZF_STEP_OK;
}

const zf_model zf_the_model = {
#if ZF_FMI == 2
    "{9d2e4c10-refuse-0002-zup-test-fmu}",
#else
    "{9d2e4c10-refuse-0003-zup-test-fmu}",
#endif
    vars, sizeof vars / sizeof vars[0], sizeof(refuse), init, calculate, step,
};
