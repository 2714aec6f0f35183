/* tests/fmu/frame/frame.h: the test FMUs' frame: a model's variable table and hooks, and the
 * instance that the FMI 2 and FMI 3 glue (fmi2_frame.c, fmi3_frame.c) drive through frame.c.
 *
 * A model source defines one zf_model named zf_the_model: a table of its variables (value
 * reference, type, causality, variability, where the value lives in the model's state struct),
 * an init hook that writes the start values, an optional calculate hook for calculated
 * parameters, and a step hook that advances the state by one communication step. The frame does
 * everything else: modes, the rules for which variable may be set when, array sizes, logging by
 * category, and the messages of refused calls. */
#ifndef ZUP_FMU_FRAME_H
#define ZUP_FMU_FRAME_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

/* Storage of a String variable in the state: a fixed buffer, terminator included. */
#define ZF_STRING_MAX 64

/* The order of both standards' status enums. */
typedef enum { ZF_OK, ZF_WARNING, ZF_DISCARD, ZF_ERROR, ZF_FATAL } zf_status;

/* The C type of the storage: double, float, int8_t ... uint64_t, bool, char[ZF_STRING_MAX].
 * FMI 2 Real is ZF_FLOAT64, Integer and Enumeration ZF_INT32, Boolean ZF_BOOL. ORDER ZF_TYPE */
typedef enum {
  ZF_FLOAT64, ZF_FLOAT32, ZF_INT8, ZF_UINT8, ZF_INT16, ZF_UINT16, ZF_INT32, ZF_UINT32,
  ZF_INT64, ZF_UINT64, ZF_BOOL, ZF_STRING
} zf_type;

typedef enum {
  ZF_PARAMETER, ZF_CALCULATED, ZF_STRUCTURAL, ZF_INPUT, ZF_OUTPUT, ZF_LOCAL, ZF_INDEPENDENT
} zf_causality;

typedef enum { ZF_CONSTANT, ZF_FIXED, ZF_TUNABLE, ZF_DISCRETE, ZF_CONTINUOUS } zf_variability;

/* One row of a model's variable table. */
typedef struct {
  const char* name;           /* as modelDescription.xml names it, for messages */
  uint32_t vr;                /* value reference */
  zf_type type;
  zf_causality causality;
  zf_variability variability;
  size_t offset;              /* of the value in the model's state struct */
  size_t capacity;            /* elements stored there: 1 for a scalar */
  int64_t size_vr;            /* -1, or the UInt64 structural parameter giving the element count */
} zf_var;

/* A scalar row; ZF_ARRAY for an array of fixed size N. */
#define ZF_SCALAR(NAME, VR, TYPE, CAUS, VARI, STATE, FIELD) \
  { NAME, VR, TYPE, CAUS, VARI, offsetof(STATE, FIELD), 1, -1 }
#define ZF_ARRAY(NAME, VR, TYPE, CAUS, VARI, STATE, FIELD, N) \
  { NAME, VR, TYPE, CAUS, VARI, offsetof(STATE, FIELD), N, -1 }

/* What one communication step came to. */
typedef enum {
  ZF_STEP_OK,
  ZF_STEP_EVENT,      /* an event happened in the step (handled inside it) */
  ZF_STEP_TERMINATE,  /* the model asks the simulation to end at the end of the step */
  ZF_STEP_REFUSED     /* the step failed; the model has logged why (zf_log) */
} zf_step;

typedef struct zf_instance zf_instance;

typedef struct {
  const char* token;                 /* FMI 2 guid, FMI 3 instantiationToken */
  const zf_var* vars;
  size_t nvars;
  size_t state_size;
  void (*init)(void* state);         /* start values: at instantiation and reset */
  void (*calculate)(void* state);    /* optional: calculated parameters, after every set */
  /* optional: the state's change over [t, t + h]; without it everything follows from time */
  zf_step (*step)(zf_instance* instance, void* state, double t, double h);
} zf_model;

/* Defined by the model's source. */
extern const zf_model zf_the_model;

/* The log categories of every test FMU: each modelDescription.xml lists these, in this order. */
#define ZF_CATEGORY_COUNT 3
extern const char* const zf_categories[ZF_CATEGORY_COUNT];

/* The modes of an instance. ORDER ZF_MODE */
typedef enum {
  ZF_INSTANTIATED, ZF_CONFIGURATION, ZF_INITIALIZATION, ZF_STEP_MODE, ZF_EVENT_MODE,
  ZF_TERMINATED, ZF_FAILED
} zf_mode;
#define ZF_IN(mode) (1u << (mode))
#define ZF_ANY_MODE 0xffffu

/* How the glue passes values: as stored, FMI 2 Booleans as int, strings as pointers. */
typedef enum { ZF_AS_STORED, ZF_BOOL_AS_INT, ZF_STRING_POINTERS } zf_repr;

/* The importer's logger, whatever its signature (FMI 2's or FMI 3's). */
typedef void (*zf_callback)(void);

/* Hands one formatted message to the importer's logger. */
typedef void (*zf_emit)(zf_instance* instance, zf_status status, const char* category, const char* text);

struct zf_instance {
  char name[64];              /* the instance name, for FMI 2's logger */
  void* state;                /* the model's state struct, zf_the_model.state_size bytes */
  zf_mode mode;
  double time;                /* the end of the last step, or the start time */
  bool terminated;            /* the model asked to end the simulation */
  bool event_mode_used;       /* FMI 3: initialization leads to event mode, not step mode */
  bool logging_on;            /* debug logging; categories_on says which */
  bool categories_on[ZF_CATEGORY_COUNT];
  zf_emit emit;
  void* environment;          /* the importer's: given back to the logger */
  zf_callback logger;         /* the importer's callback, called by emit */
};

/* Creates an instance and runs the model's init hook; checks the token. NULL (logged) on failure. */
zf_instance* zf_instantiate(const char* name, const char* token, bool logging_on, zf_emit emit,
                            void* environment, zf_callback logger);
void zf_free(zf_instance* instance);

/* Logs when debug logging is on for the category. */
void zf_log(zf_instance* instance, zf_status status, const char* category, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    ;
/* Logs "FUNCTION: message" under logStatusError and gives ZF_ERROR. */
zf_status zf_error(zf_instance* instance, const char* function, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;
/* The answer of a function a co-simulation FMU does not offer: logged, ZF_ERROR. */
zf_status zf_unsupported(zf_instance* instance, const char* function, const char* why);
/* ZF_OK when the instance is in one of the modes of the mask, else a logged error. */
zf_status zf_require(zf_instance* instance, const char* function, unsigned modes);

zf_status zf_set_debug_logging(zf_instance* instance, const char* function, bool on, size_t n,
                               const char* const categories[]);
zf_status zf_enter_initialization(zf_instance* instance, const char* function, double start_time);
zf_status zf_exit_initialization(zf_instance* instance, const char* function, zf_mode next);
zf_status zf_change_mode(zf_instance* instance, const char* function, unsigned from, zf_mode to);
zf_status zf_terminate(zf_instance* instance, const char* function);
zf_status zf_reset(zf_instance* instance, const char* function);
/* One communication step from t to t + h; event and terminate say what it came to. */
zf_status zf_do_step(zf_instance* instance, const char* function, double t, double h, bool* event,
                     bool* terminate);

/* Gets or sets nvr variables of one type; n_values counts the elements (FMI 3 arrays). */
zf_status zf_get(zf_instance* instance, const char* function, zf_type type, const uint32_t vr[],
                 size_t nvr, void* values, size_t n_values, zf_repr repr);
zf_status zf_set(zf_instance* instance, const char* function, zf_type type, const uint32_t vr[],
                 size_t nvr, const void* values, size_t n_values, zf_repr repr);

#endif
