/* tests/fmu/frame/frame.c: what the FMI 2 and FMI 3 glue share: instances, modes, logging, the
 * variable table's get and set rules, and the communication step. */
#include "frame.h"

#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// The index of a name here is also its index in an instance's categories_on, so both must keep one
// order.
const char* const zf_categories[ZF_CATEGORY_COUNT] = {"logEvents", "logStatusWarning", "logStatusError"};

/* Type names as modelDescription.xml writes them. ORDER ZF_TYPE */
static const char* const type_names[] = {"Float64", "Float32", "Int8",   "UInt8",   "Int16", "UInt16",
                                         "Int32",   "UInt32",  "Int64",  "UInt64",  "Boolean", "String"};
// Indexed by zf_type, like type_names, so a type added to the enum needs an entry at the same
// place in both. An array element's address is its index times this size: element 2 of a String
// array starts 2 * 64 = 128 bytes into the variable.
static const size_t type_sizes[] = {sizeof(double),  sizeof(float),    sizeof(int8_t),  sizeof(uint8_t),
                                    sizeof(int16_t), sizeof(uint16_t), sizeof(int32_t), sizeof(uint32_t),
                                    sizeof(int64_t), sizeof(uint64_t), sizeof(bool),    ZF_STRING_MAX};
/* ORDER ZF_MODE */
static const char* const mode_names[] = {"instantiated",  "configuration mode", "initialization mode", "step mode",
                                         "event mode",    "terminated",         "failed"};

// Drops the message without a sign when there is no instance, emit or logger, when logging is off,
// or when its category is off. A category that matches none of the known names is not filtered and
// goes through while logging is on.
static void vlog(zf_instance* instance, zf_status status, const char* category, const char* format, va_list args) {
  if (instance == NULL || instance->emit == NULL || instance->logger == NULL || !instance->logging_on) return;
  for (size_t i = 0; i < ZF_CATEGORY_COUNT; i++) {
    if (strcmp(zf_categories[i], category) == 0 && !instance->categories_on[i]) return;
  }
  char text[512];
  // Text beyond 511 characters is cut off, and the result is always terminated.
  vsnprintf(text, sizeof text, format, args);
  instance->emit(instance, status, category, text);
}

void zf_log(zf_instance* instance, zf_status status, const char* category, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vlog(instance, status, category, format, args);
  va_end(args);
}

// Formats in two passes, because the function name has to come before the caller's own format. The
// finished text is then passed as a %s argument, so a percent sign in it is not read as a
// conversion. The status comes back even when logging is off, so callers can return this call
// directly.
zf_status zf_error(zf_instance* instance, const char* function, const char* format, ...) {
  char text[400];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  zf_log(instance, ZF_ERROR, "logStatusError", "%s: %s", function, text);
  return ZF_ERROR;
}

zf_status zf_unsupported(zf_instance* instance, const char* function, const char* why) {
  return zf_error(instance, function, "not supported: %s", why);
}

// Each mode is one bit of the mask: ZF_STEP_MODE is 3, so ZF_IN gives 1u << 3 = 8. ZF_ANY_MODE
// covers all the modes, which leaves a NULL instance as the one thing such a call refuses. A
// refusal leaves the mode as it was.
zf_status zf_require(zf_instance* instance, const char* function, unsigned modes) {
  if (instance == NULL) return ZF_ERROR;  // nobody to log to
  if (modes & ZF_IN(instance->mode)) return ZF_OK;
  return zf_error(instance, function, "not allowed in %s", mode_names[instance->mode]);
}

zf_instance* zf_instantiate(const char* name, const char* token, bool logging_on, zf_emit emit,
                            void* environment, zf_callback logger) {
  // Zeroed memory already means ZF_INSTANTIATED (the enum's 0), time 0 and not terminated;
  // zf_reset sets these three explicitly.
  zf_instance* instance = calloc(1, sizeof *instance);
  if (instance == NULL) return NULL;
  // A NULL name becomes an empty one, and a name over 63 characters is cut.
  snprintf(instance->name, sizeof instance->name, "%s", name ? name : "");
  instance->emit = emit;
  instance->environment = environment;
  instance->logger = logger;
  instance->logging_on = logging_on;
  // Logger, emit and categories have to be in place before the token check, since its message
  // passes through the filter in vlog.
  for (size_t i = 0; i < ZF_CATEGORY_COUNT; i++) instance->categories_on[i] = true;
  if (token == NULL || strcmp(token, zf_the_model.token) != 0) {
    instance->logging_on = true;  // the importer must hear why it has no instance
    zf_error(instance, "instantiate", "the token \"%s\" is not this FMU's \"%s\"", token ? token : "(null)",
             zf_the_model.token);
    free(instance);
    return NULL;
  }
  // Zeroed, so an init hook need only write the start values that are not zero. zf_reset clears
  // the state for the same reason.
  instance->state = calloc(1, zf_the_model.state_size);
  if (instance->state == NULL) {
    free(instance);
    return NULL;
  }
  zf_the_model.init(instance->state);
  return instance;
}

// Accepts NULL. The state goes first because its pointer lives in the instance; environment and
// logger belong to the importer and are left alone.
void zf_free(zf_instance* instance) {
  if (instance == NULL) return;
  free(instance->state);
  free(instance);
}

// With an empty list, the switch applies to logging as a whole and to every category. With a list,
// the names are checked first and applied afterwards, so one unknown name leaves all settings
// unchanged.
zf_status zf_set_debug_logging(zf_instance* instance, const char* function, bool on, size_t n,
                               const char* const categories[]) {
  if (instance == NULL) return ZF_ERROR;
  if (n == 0) {
    instance->logging_on = on;
    for (size_t i = 0; i < ZF_CATEGORY_COUNT; i++) instance->categories_on[i] = on;
    return ZF_OK;
  }
  // Collects the choice apart from the instance until the whole list has been accepted. A name
  // given twice has no further effect.
  bool chosen[ZF_CATEGORY_COUNT] = {false};
  for (size_t k = 0; k < n; k++) {
    size_t i = 0;
    while (i < ZF_CATEGORY_COUNT && strcmp(zf_categories[i], categories[k] ? categories[k] : "") != 0) i++;
    if (i == ZF_CATEGORY_COUNT) return zf_error(instance, function, "unknown log category \"%s\"", categories[k]);
    chosen[i] = true;
  }
  // Turning logging on for some categories logs those alone; while it is on, a list adds to or
  // takes from the categories already on.
  for (size_t i = 0; i < ZF_CATEGORY_COUNT; i++) {
    // Example: with logging off, turning on logEvents gives {on, off, off}. Turning on
    // logStatusError next gives {on, off, on}, and turning off logEvents then gives {off, off,
    // on}.
    if (chosen[i]) {
      instance->categories_on[i] = on;
    } else if (on && !instance->logging_on) {
      instance->categories_on[i] = false;
    }
  }
  // Must follow the loop, which reads the old value to tell a first switch-on from an addition.
  // Turning listed categories off leaves logging_on as it is, even when none remains on.
  if (on) instance->logging_on = true;
  return ZF_OK;
}


static void* storage(zf_instance* instance, const zf_var* var) { return (char*)instance->state + var->offset; }

/* The independent variable's storage holds the instance's time. */
static void time_to_storage(zf_instance* instance, const zf_var* var) {
  // Writes a double whatever the row's type says, so the independent variable must be declared as
  // ZF_FLOAT64 with a double field.
  if (var->causality == ZF_INDEPENDENT) *(double*)storage(instance, var) = instance->time;
}

/* Brings what follows from the state up to date, the time first. */
static void calculate(zf_instance* instance) {
  // The hook may read the time from the state, so the time has to be stored before it runs.
  for (size_t i = 0; i < zf_the_model.nvars; i++) time_to_storage(instance, &zf_the_model.vars[i]);
  if (zf_the_model.calculate != NULL) zf_the_model.calculate(instance->state);
}

// Allowed from ZF_INSTANTIATED alone, so configuration mode has to be left first. The start time
// is set before calculate, which copies it into the state.
zf_status zf_enter_initialization(zf_instance* instance, const char* function, double start_time) {
  zf_status status = zf_require(instance, function, ZF_IN(ZF_INSTANTIATED));
  if (status != ZF_OK) return status;
  instance->time = start_time;
  instance->mode = ZF_INITIALIZATION;
  calculate(instance);
  return ZF_OK;
}

// The next mode is the caller's choice and is not checked here. Values are recalculated once more
// before the instance leaves initialization.
zf_status zf_exit_initialization(zf_instance* instance, const char* function, zf_mode next) {
  zf_status status = zf_require(instance, function, ZF_IN(ZF_INITIALIZATION));
  if (status != ZF_OK) return status;
  calculate(instance);
  instance->mode = next;
  return ZF_OK;
}

// Changes nothing but the mode: no value is recalculated, and a refused call leaves the instance
// where it was.
zf_status zf_change_mode(zf_instance* instance, const char* function, unsigned from, zf_mode to) {
  zf_status status = zf_require(instance, function, from);
  if (status == ZF_OK) instance->mode = to;
  return status;
}

/* A failed instance may be terminated too: importers tidy up that way after a refused step. */
zf_status zf_terminate(zf_instance* instance, const char* function) {
  return zf_change_mode(instance, function,
                        ZF_IN(ZF_INITIALIZATION) | ZF_IN(ZF_STEP_MODE) | ZF_IN(ZF_EVENT_MODE) | ZF_IN(ZF_FAILED),
                        ZF_TERMINATED);
}

// Works from every mode, so it also brings back a failed or terminated instance. Name, logger,
// logging settings and event_mode_used survive. As at instantiation, only init runs; calculate
// follows with the next set or on entering initialization.
zf_status zf_reset(zf_instance* instance, const char* function) {
  zf_status status = zf_require(instance, function, ZF_ANY_MODE);
  if (status != ZF_OK) return status;
  memset(instance->state, 0, zf_the_model.state_size);
  zf_the_model.init(instance->state);
  instance->mode = ZF_INSTANTIATED;
  instance->time = 0;
  instance->terminated = false;
  return ZF_OK;
}

zf_status zf_do_step(zf_instance* instance, const char* function, double t, double h, bool* event,
                     bool* terminate) {
  *event = false;
  *terminate = false;
  zf_status status = zf_require(instance, function, ZF_IN(ZF_STEP_MODE));
  if (status != ZF_OK) return status;
  // The mode stays ZF_STEP_MODE after the model asks to end, so that values can still be read;
  // this flag is what stops a further step.
  if (instance->terminated) return zf_error(instance, function, "the model has ended the simulation");
  // Written as a negation so that a NaN step size is refused too, which h <= 0 would let through.
  if (!(h > 0)) return zf_error(instance, function, "the step size %g is not positive", h);
  // The importer's communication point must be where the last step ended: a gap means a step
  // was skipped or time was summed up with drift.
  if (fabs(t - instance->time) > 1e-9 * (fabs(t) > 1 ? fabs(t) : 1)) {
    return zf_error(instance, function, "the step starts at t = %.17g, but the model is at t = %.17g", t,
                    instance->time);
  }
  // While the hook runs, instance->time and the stored independent variable still hold the step's
  // start; the hook gets t and h as arguments. A model without a step hook simply moves on in
  // time.
  switch (zf_the_model.step ? zf_the_model.step(instance, instance->state, t, h) : ZF_STEP_OK) {
    case ZF_STEP_OK:
      break;
    case ZF_STEP_EVENT:
      *event = true;
      break;
    case ZF_STEP_TERMINATE:
      *terminate = true;
      // The step itself counts as done: time still advances to t + h and the values are
      // recalculated.
      instance->terminated = true;
      break;
    case ZF_STEP_REFUSED:
      // Time stays at the step's start and nothing is recalculated. Nothing is logged here because
      // the hook has already said why. From this mode, zf_terminate and zf_reset still work, while
      // another step is refused.
      instance->mode = ZF_FAILED;
      return ZF_ERROR;
  }
  // Built on the importer's t rather than the stored time, so small differences let through by the
  // tolerance do not add up over many steps.
  instance->time = t + h;
  calculate(instance);
  return ZF_OK;
}

/* Variables ---------------------------------------------------------------------------------- */

static const zf_var* find(uint32_t vr) {
  // A linear search; if two rows shared a value reference, the first would win.
  for (size_t i = 0; i < zf_the_model.nvars; i++) {
    if (zf_the_model.vars[i].vr == vr) return &zf_the_model.vars[i];
  }
  return NULL;
}

/* The elements a variable has now: its capacity, or the value of its structural parameter. */
static size_t element_count(zf_instance* instance, const zf_var* var) {
  // Read afresh on each call, so a new size counts at once, even for an array later in the same
  // zf_set call. Example: an array of capacity 8 whose structural parameter holds 3 has 3
  // elements; the other 5 stay in storage but are neither read nor written.
  if (var->size_vr < 0) return var->capacity;
  const zf_var* size = find((uint32_t)var->size_vr);
  return (size_t) * (const uint64_t*)storage(instance, size);
}

/* The variable vr of this type, or NULL after logging why not. */
static const zf_var* lookup(zf_instance* instance, const char* function, zf_type type, uint32_t vr) {
  const zf_var* var = find(vr);
  if (var == NULL) {
    zf_error(instance, function, "no variable has the value reference %u", (unsigned)vr);
  } else if (var->type != type) {
    zf_error(instance, function, "%s (value reference %u) is a %s variable, not %s", var->name, (unsigned)vr,
             type_names[var->type], type_names[type]);
    return NULL;
  }
  return var;
}

/* Why the variable cannot be set now, or NULL when it can. */
static const char* set_refusal(const zf_instance* instance, const zf_var* var) {
  // What a variable is comes before what mode the instance is in: these kinds are refused in every
  // mode. Only ordinary parameters, structural parameters and inputs reach the switch on the mode.
  if (var->variability == ZF_CONSTANT) return "is a constant";
  switch (var->causality) {
    case ZF_CALCULATED: return "is a calculated parameter";
    case ZF_OUTPUT: return "is an output";
    case ZF_LOCAL: return "is a local variable";
    case ZF_INDEPENDENT: return "is the independent variable";
    default: break;
  }
  switch (instance->mode) {
    case ZF_INSTANTIATED:
      return NULL;
    case ZF_CONFIGURATION:
      return var->causality == ZF_STRUCTURAL ? NULL : "is not a structural parameter (configuration mode)";
    case ZF_INITIALIZATION:
      return var->causality == ZF_STRUCTURAL ? "is a structural parameter: set it before initialization" : NULL;
    case ZF_STEP_MODE:
    case ZF_EVENT_MODE:
      if (var->causality == ZF_INPUT) return NULL;
      if (var->causality == ZF_PARAMETER && var->variability == ZF_TUNABLE) return NULL;
      return "is not tunable: it can only be set before initialization";
    default:
      return "cannot be set after the simulation has ended";
  }
}

/* A structural parameter's new value must fit every array it sizes. */
static const char* size_refusal(const zf_var* var, uint64_t value) {
  for (size_t i = 0; i < zf_the_model.nvars; i++) {
    const zf_var* array = &zf_the_model.vars[i];
    // Compared as int64_t, so the -1 of a fixed-size array cannot match any value reference. With
    // capacity 8, a size of 8 fits and 9 is refused.
    if (array->size_vr == (int64_t)var->vr && value > array->capacity) return array->name;
  }
  return NULL;
}


zf_status zf_get(zf_instance* instance, const char* function, zf_type type, const uint32_t vr[], size_t nvr,
                 void* values, size_t n_values, zf_repr repr) {
  zf_status status = zf_require(instance, function, ZF_ANY_MODE);
  if (status != ZF_OK) return status;
  // Runs on across all variables, since their elements lie one after another in values. A scalar
  // followed by an array of 3 fills places 0 and 1 to 3, and n_values must be 4.
  size_t at = 0;  // elements written
  for (size_t k = 0; k < nvr; k++) {
    const zf_var* var = lookup(instance, function, type, vr[k]);
    if (var == NULL) return ZF_ERROR;
    size_t count = element_count(instance, var);
    // Tested before anything of this variable is copied, so the loop below never writes past the
    // caller's array.
    if (at + count > n_values) {
      return zf_error(instance, function, "%zu values do not hold %s and the variables before it", n_values,
                      var->name);
    }
    // Needed for reads before initialization: instantiation and reset run init without calculate,
    // so the stored time may not yet match the instance's.
    time_to_storage(instance, var);
    const char* from = storage(instance, var);
    for (size_t e = 0; e < count; e++, at++) {
      const char* element = from + e * type_sizes[type];
      // Hands out a pointer into the state, not a copy. The text changes with a later set or
      // reset, and the pointer is dead after zf_free.
      if (repr == ZF_STRING_POINTERS) {
        ((const char**)values)[at] = element;
      } else if (repr == ZF_BOOL_AS_INT) {
        ((int*)values)[at] = *(const bool*)element ? 1 : 0;
      } else {
        memcpy((char*)values + at * type_sizes[type], element, type_sizes[type]);
      }
    }
  }
  // Too few places were caught in the loop, so this finds only too many. The values have been
  // written by then.
  if (at != n_values) return zf_error(instance, function, "%zu values given for %zu elements", n_values, at);
  return ZF_OK;
}

/* Stores one element; a string must fit its buffer. */
static zf_status set_element(zf_instance* instance, const char* function, const zf_var* var, char* to,
                             const void* values, size_t at, zf_repr repr) {
  if (repr == ZF_STRING_POINTERS) {
    const char* text = ((const char* const*)values)[at];
    if (text == NULL) return zf_error(instance, function, "%s: the string is NULL", var->name);
    // A buffer of 64 bytes leaves 63 for text, so the strcpy below always has room for the
    // terminator.
    if (strlen(text) >= ZF_STRING_MAX) {
      return zf_error(instance, function, "%s: the string is longer than %d bytes", var->name, ZF_STRING_MAX - 1);
    }
    strcpy(to, text);
  } else if (repr == ZF_BOOL_AS_INT) {
    *(bool*)to = ((const int*)values)[at] != 0;
  } else {
    memcpy(to, (const char*)values + at * type_sizes[var->type], type_sizes[var->type]);
  }
  return ZF_OK;
}

// Checks and stores one variable at a time. When a later one is refused, those before it keep
// their new values, and calculate does not run for that call.
zf_status zf_set(zf_instance* instance, const char* function, zf_type type, const uint32_t vr[], size_t nvr,
                 const void* values, size_t n_values, zf_repr repr) {
  zf_status status = zf_require(instance, function, ZF_ANY_MODE);
  if (status != ZF_OK) return status;
  size_t at = 0;  // elements read
  for (size_t k = 0; k < nvr; k++) {
    const zf_var* var = lookup(instance, function, type, vr[k]);
    if (var == NULL) return ZF_ERROR;
    const char* refusal = set_refusal(instance, var);
    if (refusal != NULL) return zf_error(instance, function, "%s %s", var->name, refusal);
    size_t count = element_count(instance, var);
    if (at + count > n_values) {
      return zf_error(instance, function, "%zu values do not fill %s and the variables before it", n_values,
                      var->name);
    }
    // Has to come before the store: element_count trusts the stored size, and one above an array's
    // capacity would send later gets and sets past that array's storage.
    if (var->causality == ZF_STRUCTURAL && type == ZF_UINT64) {
      uint64_t size = ((const uint64_t*)values)[at];
      const char* array = size_refusal(var, size);
      if (array != NULL) return zf_error(instance, function, "%s = %llu is too large for %s", var->name,
                                         (unsigned long long)size, array);
    }
    char* to = storage(instance, var);
    for (size_t e = 0; e < count; e++, at++) {
      status = set_element(instance, function, var, to + e * type_sizes[type], values, at, repr);
      if (status != ZF_OK) return status;
    }
  }
  if (at != n_values) return zf_error(instance, function, "%zu values given for %zu elements", n_values, at);
  // Runs once after the last variable, so the hook sees all values of the call together and not a
  // half-changed set.
  calculate(instance);
  return ZF_OK;
}
