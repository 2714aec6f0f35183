/* tests/fmu/models/me_only.c: the binary of me_only2.fmu, whose modelDescription.xml offers model
 * exchange only. The frame instantiates co-simulation only, so this binary is never stepped: it is
 * there so that an importer refuses the FMU for what its description says, not for a missing file.
 *
 *   vr  name  causality  variability  type
 *    1  x     output     continuous   Real  = t
 */
#include "frame.h"

typedef struct {
  double time, x;
} me_only;

static const zf_var vars[] = {
    ZF_SCALAR("time", 0, ZF_FLOAT64, ZF_INDEPENDENT, ZF_CONTINUOUS, me_only, time),
    ZF_SCALAR("x", 1, ZF_FLOAT64, ZF_OUTPUT, ZF_CONTINUOUS, me_only, x),
};

static void calculate(void* state) {
  me_only* s = state;
  s->x = s->time;
}

const zf_model zf_the_model = {
    "{7b3e5a90-me-only-0002-zup-test-fmu}", vars, sizeof vars / sizeof vars[0], sizeof(me_only), calculate,
    calculate, NULL,
};
