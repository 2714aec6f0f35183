/* bench/fmu/bare_loop.c: an FMI 3 co-simulation FMU stepped in a bare C loop, the peer of zupsim
 * stepping it as fast as allowed (bench/fmu/run.sh).
 *
 * Usage: fmu_bare_loop UNPACKED_SO INSTANTIATION_TOKEN STEPS STEP_SIZE
 * Loads the binary of an unpacked FMU, instantiates and initialises it at t = 0, then calls
 * fmi3DoStep STEPS times at t = n STEP_SIZE and prints "steps_per_second N" (the loop alone:
 * loading and initialisation are not timed). Nothing is read or set between the steps. */
#define _POSIX_C_SOURCE 200809L
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "fmi3FunctionTypes.h"

static void* symbol(void* library, const char* name) {
  void* found = dlsym(library, name);
  if (found == NULL) {
    fprintf(stderr, "fmu_bare_loop: the FMU has no %s\n", name);
    exit(1);
  }
  return found;
}

static void log_message(fmi3InstanceEnvironment environment, fmi3Status status, fmi3String category,
                        fmi3String message) {
  (void)environment;
  fprintf(stderr, "fmu_bare_loop: FMU (status %d) %s: %s\n", (int)status, category, message);
}

static double seconds(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + now.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: fmu_bare_loop UNPACKED_SO INSTANTIATION_TOKEN STEPS STEP_SIZE\n");
    return 2;
  }
  long steps = atol(argv[3]);
  double h = atof(argv[4]);
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "fmu_bare_loop: %s\n", dlerror());
    return 1;
  }
  /* POSIX allows the object-to-function pointer conversion dlsym needs. */
  fmi3InstantiateCoSimulationTYPE* instantiate = (fmi3InstantiateCoSimulationTYPE*)(uintptr_t)symbol(
      library, "fmi3InstantiateCoSimulation");
  fmi3EnterInitializationModeTYPE* enter =
      (fmi3EnterInitializationModeTYPE*)(uintptr_t)symbol(library, "fmi3EnterInitializationMode");
  fmi3ExitInitializationModeTYPE* leave =
      (fmi3ExitInitializationModeTYPE*)(uintptr_t)symbol(library, "fmi3ExitInitializationMode");
  fmi3DoStepTYPE* do_step = (fmi3DoStepTYPE*)(uintptr_t)symbol(library, "fmi3DoStep");
  fmi3TerminateTYPE* terminate = (fmi3TerminateTYPE*)(uintptr_t)symbol(library, "fmi3Terminate");
  fmi3FreeInstanceTYPE* free_instance = (fmi3FreeInstanceTYPE*)(uintptr_t)symbol(library, "fmi3FreeInstance");

  fmi3Instance instance = instantiate("bare", argv[2], "", fmi3False, fmi3False, fmi3False, fmi3False, NULL, 0,
                                      NULL, log_message, NULL);
  if (instance == NULL || enter(instance, fmi3False, 0, 0, fmi3False, 0) != fmi3OK || leave(instance) != fmi3OK) {
    fprintf(stderr, "fmu_bare_loop: the FMU did not initialise\n");
    return 1;
  }
  double start = seconds();
  for (long n = 0; n < steps; n++) {
    fmi3Boolean event = fmi3False, stop = fmi3False, early = fmi3False;
    fmi3Float64 last = 0;
    if (do_step(instance, (double)n * h, h, fmi3True, &event, &stop, &early, &last) != fmi3OK || stop) {
      fprintf(stderr, "fmu_bare_loop: the step from t = %g failed or ended the simulation\n", (double)n * h);
      return 1;
    }
  }
  double elapsed = seconds() - start;
  terminate(instance);
  free_instance(instance);
  dlclose(library);
  printf("steps_per_second %.0f\n", (double)steps / elapsed);
  return 0;
}
