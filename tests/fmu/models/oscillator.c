/* tests/fmu/models/oscillator.c: a Van der Pol oscillator with one variable of most FMI 3 types:
 * the model of oscillator3.fmu.
 *
 *   der(x0) = x1,   der(x1) = mu (1 - x0^2) x1 - x0,   x0(0) = 2, x1(0) = 0
 * integrated with 10 classical Runge-Kutta sub-steps per communication step. der(x0) is computed
 * from the state at the end of each step, so at every instant der(x0) == x1 exactly.
 *
 *   vr  name      type          causality    variability  start, notes
 *    0  time      Float64       independent  continuous
 *    1  x0        Float64       output       continuous   declared type Position (unit m); alias `position`
 *    2  der(x0)   Float64       output       continuous   = x1
 *    3  x1        Float64       output       continuous
 *    4  der(x1)   Float64       local        continuous
 *    5  mu        Float64       parameter    tunable      1
 *    6  x         Float64[2]    output       continuous   {x0, x1}
 *    7  A         Float64[2,3]  parameter    tunable      {{1, 0, 0}, {0, 1, 0}}, row-major
 *    8  y         Float64[2]    output       continuous   y[i] = A[i,1] x0 + A[i,2] x1 + A[i,3]; y[1] += trim / 1000
 *    9  big       Int64         output       discrete     round(t 2^31) + 1: past the 32-bit range from t = 1 s
 *   10  ticks     UInt8         output       discrete     steps taken, modulo 256
 *   11  trim      Int16         input        discrete     0, min -1000 max 1000
 *   12  gear      Enumeration   input        discrete     2 (type Gear: low 1, mid 2, high 3)
 *   13  energy    Float32       output       continuous   gear (x0^2 + x1^2) / 2
 */
#include <math.h>

#include "frame.h"

#define SUBSTEPS 10

typedef struct {
  double time;
  double x0, der_x0, x1, der_x1, mu;
  double x[2];
  double A[2][3];
  double y[2];
  int64_t big;
  uint8_t ticks;
  int16_t trim;
  int64_t gear;  /* FMI 3 Enumerations are read and written as Int64 */
  float energy;
} oscillator;

static const zf_var vars[] = {
    ZF_SCALAR("time", 0, ZF_FLOAT64, ZF_INDEPENDENT, ZF_CONTINUOUS, oscillator, time),
    ZF_SCALAR("x0", 1, ZF_FLOAT64, ZF_OUTPUT, ZF_CONTINUOUS, oscillator, x0),
    ZF_SCALAR("der(x0)", 2, ZF_FLOAT64, ZF_OUTPUT, ZF_CONTINUOUS, oscillator, der_x0),
    ZF_SCALAR("x1", 3, ZF_FLOAT64, ZF_OUTPUT, ZF_CONTINUOUS, oscillator, x1),
    ZF_SCALAR("der(x1)", 4, ZF_FLOAT64, ZF_LOCAL, ZF_CONTINUOUS, oscillator, der_x1),
    ZF_SCALAR("mu", 5, ZF_FLOAT64, ZF_PARAMETER, ZF_TUNABLE, oscillator, mu),
    ZF_ARRAY("x", 6, ZF_FLOAT64, ZF_OUTPUT, ZF_CONTINUOUS, oscillator, x, 2),
    ZF_ARRAY("A", 7, ZF_FLOAT64, ZF_PARAMETER, ZF_TUNABLE, oscillator, A, 6),
    ZF_ARRAY("y", 8, ZF_FLOAT64, ZF_OUTPUT, ZF_CONTINUOUS, oscillator, y, 2),
    ZF_SCALAR("big", 9, ZF_INT64, ZF_OUTPUT, ZF_DISCRETE, oscillator, big),
    ZF_SCALAR("ticks", 10, ZF_UINT8, ZF_OUTPUT, ZF_DISCRETE, oscillator, ticks),
    ZF_SCALAR("trim", 11, ZF_INT16, ZF_INPUT, ZF_DISCRETE, oscillator, trim),
    ZF_SCALAR("gear", 12, ZF_INT64, ZF_INPUT, ZF_DISCRETE, oscillator, gear),
    ZF_SCALAR("energy", 13, ZF_FLOAT32, ZF_OUTPUT, ZF_CONTINUOUS, oscillator, energy),
};

static void derivatives(double mu, const double x[2], double dx[2]) {
  dx[0] = x[1];
  dx[1] = mu * (1 - x[0] * x[0]) * x[1] - x[0];
}

/* Everything that follows from the state, the inputs and the parameters. */
static void calculate(void* state) {
  oscillator* s = state;
  double dx[2];
  derivatives(s->mu, (double[2]){s->x0, s->x1}, dx);
  s->der_x0 = dx[0];
  s->der_x1 = dx[1];
  s->x[0] = s->x0;
  s->x[1] = s->x1;
  for (int i = 0; i < 2; i++) s->y[i] = s->A[i][0] * s->x0 + s->A[i][1] * s->x1 + s->A[i][2];
  s->y[0] += s->trim / 1000.0;
  s->big = llround(s->time * 2147483648.0) + 1;
  s->energy = (float)(s->gear * (s->x0 * s->x0 + s->x1 * s->x1) / 2);
}

static void init(void* state) {
  oscillator* s = state;
  s->x0 = 2;
  s->mu = 1;
  s->A[0][0] = 1;
  s->A[1][1] = 1;
  s->gear = 2;
  calculate(s);
}

static zf_step step(zf_instance* instance, void* state, double t, double h) {
  (void)instance;
  (void)t;
  oscillator* s = state;
  double dt = h / SUBSTEPS, x[2] = {s->x0, s->x1};
  for (int i = 0; i < SUBSTEPS; i++) {
    double k1[2], k2[2], k3[2], k4[2], tmp[2];
    derivatives(s->mu, x, k1);
    for (int j = 0; j < 2; j++) tmp[j] = x[j] + dt / 2 * k1[j];
    derivatives(s->mu, tmp, k2);
    for (int j = 0; j < 2; j++) tmp[j] = x[j] + dt / 2 * k2[j];
    derivatives(s->mu, tmp, k3);
    for (int j = 0; j < 2; j++) tmp[j] = x[j] + dt * k3[j];
    derivatives(s->mu, tmp, k4);
    for (int j = 0; j < 2; j++) x[j] += dt / 6 * (k1[j] + 2 * k2[j] + 2 * k3[j] + k4[j]);
  }
  s->x0 = x[0];
  s->x1 = x[1];
  s->ticks++;
  return ZF_STEP_OK;
}

const zf_model zf_the_model = {
    "{0a5c9d41-oscillator-0003-zup-test-fmu}", vars, sizeof vars / sizeof vars[0], sizeof(oscillator), init,
    calculate, step,
};
