/* tests/fmu/models/collide.c: names zup cannot tell apart or cannot read as they are:
 * collide2.fmu. `Level` and `level` differ only in letter case; `a@b` holds a character that
 * means something in a zup variable name.
 *
 *   vr  name   causality  variability  type  start
 *    1  Level  output     continuous   Real  = 1 + t
 *    2  level  output     continuous   Real  = 2 + t
 *    3  a@b    input      continuous   Real  0
 */
#include "frame.h"

typedef struct {
  double time, upper, lower, ab;
} collide;

static const zf_var vars[] = {
    ZF_SCALAR("time", 0, ZF_FLOAT64, ZF_INDEPENDENT, ZF_CONTINUOUS, collide, time),
    ZF_SCALAR("Level", 1, ZF_FLOAT64, ZF_OUTPUT, ZF_CONTINUOUS, collide, upper),
    ZF_SCALAR("level", 2, ZF_FLOAT64, ZF_OUTPUT, ZF_CONTINUOUS, collide, lower),
    ZF_SCALAR("a@b", 3, ZF_FLOAT64, ZF_INPUT, ZF_CONTINUOUS, collide, ab),
};

static void calculate(void* state) {
  collide* s = state;
  s->upper = 1 + s->time;
  s->lower = 2 + s->time;
}

static void init(void* state) { calculate(state); }

const zf_model zf_the_model = {
    "{c0111de2-collide-0002-zup-test-fmu}", vars, sizeof vars / sizeof vars[0], sizeof(collide), init, calculate, NULL,
};
