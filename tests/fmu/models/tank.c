/* tests/fmu/models/tank.c: a heated water tank with an inlet valve: the model of tank2.fmu,
 * tank3.fmu and bench_tank3.fmu.
 *
 * The valve (0..1) lets in up to 0.1 m3/s; water leaves through an orifice at the bottom,
 * k * sqrt(2 g level) m3/s. The tank is 2 m high with a cross-section of `area`, so
 *   der(level) = (0.1 valve - k sqrt(2 g level)) / area,   0 <= level <= 2 m.
 * The heater adds 2 K/s, spread over the water there is (divided by 1 + level); the water cools
 * towards 15 degC at 2 % of the difference a second. overflow is on while the level is at the
 * rim; mode is "filling" while der(level) >= 0, else "draining".
 *
 *   vr  name        causality            variability  type (FMI 2 / FMI 3)   start
 *    0  time        independent          continuous   -       / Float64
 *    1  valve       input                continuous   Real    / Float64      0, min 0 max 1
 *    2  heater      input                discrete     Boolean / Boolean      false
 *    3  level       output               continuous   Real    / Float64      0.5 m, min 0
 *    4  temp        output               continuous   Real    / Float64      20 degC
 *    5  overflow    output               discrete     Boolean / Int32        false / 0
 *    6  mode        output               discrete     String  / String       "draining"
 *    7  area        parameter            fixed        Real    / Float64      1 m2
 *    8  k           parameter            tunable      Real    / Float64      0.01 m2
 *    9  capacity    calculatedParameter  fixed        Real    / Float64      2 area m3
 *   10  g           local (constant)     constant     Real    / Float64      9.81 m/s2
 *   11  der(level)  local                continuous   Real    / Float64      m/s
 *
 * Each communication step integrates TANK_SUBSTEPS explicit Euler sub-steps (10 unless the build
 * says otherwise: bench_tank3 takes 100, so a step costs what a small real model's does). */
#include <math.h>
#include <string.h>

#include "frame.h"

#ifndef TANK_SUBSTEPS
#define TANK_SUBSTEPS 10
#endif

#define TANK_HEIGHT 2.0   /* m */
#define TANK_MAX_FLOW 0.1 /* m3/s at the valve fully open */

#if ZF_FMI == 2
typedef bool overflow_t;
#define OVERFLOW_TYPE ZF_BOOL
#else
typedef int32_t overflow_t;
#define OVERFLOW_TYPE ZF_INT32
#endif

typedef struct {
  double time;
  double valve;
  bool heater;
  double level, temp;
  overflow_t overflow;
  char mode[ZF_STRING_MAX];
  double area, k, capacity, g, der_level;
} tank;

static const zf_var vars[] = {
    ZF_SCALAR("time", 0, ZF_FLOAT64, ZF_INDEPENDENT, ZF_CONTINUOUS, tank, time),
    ZF_SCALAR("valve", 1, ZF_FLOAT64, ZF_INPUT, ZF_CONTINUOUS, tank, valve),
    ZF_SCALAR("heater", 2, ZF_BOOL, ZF_INPUT, ZF_DISCRETE, tank, heater),
    ZF_SCALAR("level", 3, ZF_FLOAT64, ZF_OUTPUT, ZF_CONTINUOUS, tank, level),
    ZF_SCALAR("temp", 4, ZF_FLOAT64, ZF_OUTPUT, ZF_CONTINUOUS, tank, temp),
    ZF_SCALAR("overflow", 5, OVERFLOW_TYPE, ZF_OUTPUT, ZF_DISCRETE, tank, overflow),
    ZF_SCALAR("mode", 6, ZF_STRING, ZF_OUTPUT, ZF_DISCRETE, tank, mode),
    ZF_SCALAR("area", 7, ZF_FLOAT64, ZF_PARAMETER, ZF_FIXED, tank, area),
    ZF_SCALAR("k", 8, ZF_FLOAT64, ZF_PARAMETER, ZF_TUNABLE, tank, k),
    ZF_SCALAR("capacity", 9, ZF_FLOAT64, ZF_CALCULATED, ZF_FIXED, tank, capacity),
    ZF_SCALAR("g", 10, ZF_FLOAT64, ZF_LOCAL, ZF_CONSTANT, tank, g),
    ZF_SCALAR("der(level)", 11, ZF_FLOAT64, ZF_LOCAL, ZF_CONTINUOUS, tank, der_level),
};

static double level_rate(const tank* s, double level) {
  double valve = s->valve < 0 ? 0 : s->valve > 1 ? 1 : s->valve;
  double rate = (TANK_MAX_FLOW * valve - s->k * sqrt(2 * s->g * level)) / s->area;
  if (level >= TANK_HEIGHT && rate > 0) return 0;  // the rest runs over the rim
  return rate;
}

/* The outputs that follow from the state: der(level), overflow and mode. */
static void calculate(void* state) {
  tank* s = state;
  s->capacity = TANK_HEIGHT * s->area;
  s->der_level = level_rate(s, s->level);
  s->overflow = s->level >= TANK_HEIGHT;
  strcpy(s->mode, s->der_level >= 0 ? "filling" : "draining");
}

static void init(void* state) {
  tank* s = state;
  s->level = 0.5;
  s->temp = 20;
  s->area = 1;
  s->k = 0.01;
  s->g = 9.81;
  calculate(s);
}

static zf_step step(zf_instance* instance, void* state, double t, double h) {
  (void)instance;
  (void)t;
  tank* s = state;
  double dt = h / TANK_SUBSTEPS;
  for (int i = 0; i < TANK_SUBSTEPS; i++) {
    double level = s->level + dt * level_rate(s, s->level);
    s->level = level < 0 ? 0 : level > TANK_HEIGHT ? TANK_HEIGHT : level;
    double heating = s->heater ? 2.0 / (1 + s->level) : 0;
    s->temp += dt * (heating - 0.02 * (s->temp - 15));
  }
  return ZF_STEP_OK;
}

const zf_model zf_the_model = {
#if ZF_FMI == 2
    "{6c1b7e2a-tank-0002-zup-test-fmu}",
#else
    "{6c1b7e2a-tank-0003-zup-test-fmu}",
#endif
    vars, sizeof vars / sizeof vars[0], sizeof(tank), init, calculate, step,
};
