/* tests/fmu/models/params.c: one parameter of each causality and variability: params3.fmu.
 *
 *   vr  name         type        causality            variability  start
 *    0  time         Float64     independent          continuous
 *    1  c            Float64     local                constant     3
 *    2  fixedGain    Float64     parameter            fixed        2, min 0 max 100
 *    3  tunableGain  Float64     parameter            tunable      0.5, min 0 max 100
 *    4  derived      Float64     calculatedParameter  fixed        c fixedGain
 *    5  n            UInt64      structuralParameter  fixed        3, min 1 max 8: the size of v
 *    6  v            Float64[n]  output               discrete     v[i] = i tunableGain
 *    7  u            Float64     input                continuous   0, min -10 max 10
 *    8  out          Float64     output               continuous   fixedGain tunableGain t + u
 */
#include "frame.h"

#define MAX_N 8

typedef struct {
  double time, c, fixed_gain, tunable_gain, derived;
  uint64_t n;
  double v[MAX_N];
  double u, out;
} params;

static const zf_var vars[] = {
    ZF_SCALAR("time", 0, ZF_FLOAT64, ZF_INDEPENDENT, ZF_CONTINUOUS, params, time),
    ZF_SCALAR("c", 1, ZF_FLOAT64, ZF_LOCAL, ZF_CONSTANT, params, c),
    ZF_SCALAR("fixedGain", 2, ZF_FLOAT64, ZF_PARAMETER, ZF_FIXED, params, fixed_gain),
    ZF_SCALAR("tunableGain", 3, ZF_FLOAT64, ZF_PARAMETER, ZF_TUNABLE, params, tunable_gain),
    ZF_SCALAR("derived", 4, ZF_FLOAT64, ZF_CALCULATED, ZF_FIXED, params, derived),
    ZF_SCALAR("n", 5, ZF_UINT64, ZF_STRUCTURAL, ZF_FIXED, params, n),
    {"v", 6, ZF_FLOAT64, ZF_OUTPUT, ZF_DISCRETE, offsetof(params, v), MAX_N, 5},
    ZF_SCALAR("u", 7, ZF_FLOAT64, ZF_INPUT, ZF_CONTINUOUS, params, u),
    ZF_SCALAR("out", 8, ZF_FLOAT64, ZF_OUTPUT, ZF_CONTINUOUS, params, out),
};

static void calculate(void* state) {
  params* s = state;
  s->derived = s->c * s->fixed_gain;
  for (uint64_t i = 0; i < MAX_N; i++) s->v[i] = i < s->n ? (double)(i + 1) * s->tunable_gain : 0;
  s->out = s->fixed_gain * s->tunable_gain * s->time + s->u;
}

static void init(void* state) {
  params* s = state;
  s->c = 3;
  s->fixed_gain = 2;
  s->tunable_gain = 0.5;
  s->n = 3;
  calculate(s);
}

const zf_model zf_the_model = {
    "{51f7a3c2-params-0003-zup-test-fmu}", vars, sizeof vars / sizeof vars[0], sizeof(params), init, calculate, NULL,
};
