/* IEC value cells, elementary types and type codes shared by the runtime, the
 * generated application and every host. Plain C, usable from C and C++. */
#ifndef BREVANTI_PLC_TYPES_H
#define BREVANTI_PLC_TYPES_H

#include <stdint.h>

#include "plc_handles.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Flag bits of the one flags byte that follows every cell's value. */
#define DEBUG_FLAG 0x01u  /* copied into the debug sample after every cycle */
#define FORCE_FLAG 0x02u  /* forced: generated code skips every store to it */
#define RETAIN_FLAG 0x04u /* saved to the retain file and restored at start */
#define OUTPUT_FLAG 0x08u /* reported by UnpackVar for output references only */

/* TIME values and clock readings. */
typedef struct TimeSpec {
  int32_t tv_sec;
  int32_t tv_nsec;
} TimeSpec;

#define STRING_CAPACITY 126

/* STRING: a length byte and STRING_CAPACITY characters, no terminator. */
typedef struct IEC_STRING {
  uint8_t length;
  char chars[STRING_CAPACITY];
} IEC_STRING;

/* Elementary types. The value sizes are fixed by the type codes below. */
typedef uint8_t BOOL;
typedef int8_t SINT;
typedef uint8_t USINT;
typedef uint8_t BYTE;
typedef int16_t INT;
typedef uint16_t UINT;
typedef uint16_t WORD;
typedef int32_t DINT;
typedef uint32_t UDINT;
typedef uint32_t DWORD;
typedef float REAL;
typedef int64_t LINT;
typedef uint64_t ULINT;
typedef uint64_t LWORD;
typedef double LREAL;
typedef TimeSpec TIME;
typedef TimeSpec DATE;
typedef TimeSpec TOD;
typedef TimeSpec DT;
typedef IEC_STRING STRING;

#ifndef __cplusplus
#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif
#endif

/* Cell records: ValueCell(T) holds the value itself, PtrCell(T) refers to it
 * and keeps the forced value beside the pointer. */
#define ValueCell(T) ValueCell_##T
#define PtrCell(T) PtrCell_##T
#define BREVANTI_DECLARE_CELLS(T)                                                                            \
  typedef struct ValueCell_##T {                                                                             \
    T value;                                                                                                 \
    uint8_t flags;                                                                                           \
  } ValueCell_##T;                                                                                           \
  typedef struct PtrCell_##T {                                                                               \
    T *ref;                                                                                                  \
    uint8_t flags;                                                                                           \
    T forced;                                                                                                \
  } PtrCell_##T;

BREVANTI_DECLARE_CELLS(BOOL)
BREVANTI_DECLARE_CELLS(SINT)
BREVANTI_DECLARE_CELLS(USINT)
BREVANTI_DECLARE_CELLS(BYTE)
BREVANTI_DECLARE_CELLS(INT)
BREVANTI_DECLARE_CELLS(UINT)
BREVANTI_DECLARE_CELLS(WORD)
BREVANTI_DECLARE_CELLS(DINT)
BREVANTI_DECLARE_CELLS(UDINT)
BREVANTI_DECLARE_CELLS(DWORD)
BREVANTI_DECLARE_CELLS(REAL)
BREVANTI_DECLARE_CELLS(LINT)
BREVANTI_DECLARE_CELLS(ULINT)
BREVANTI_DECLARE_CELLS(LWORD)
BREVANTI_DECLARE_CELLS(LREAL)
BREVANTI_DECLARE_CELLS(TIME)
BREVANTI_DECLARE_CELLS(DATE)
BREVANTI_DECLARE_CELLS(TOD)
BREVANTI_DECLARE_CELLS(DT)
BREVANTI_DECLARE_CELLS(STRING)

/* Type codes of the debug variable table. Base codes 0-19 are plain cells,
 * +20 reference cells, +40 output reference cells; TC_NONE marks an empty row. */
enum {
  TC_DINT = 0,
  TC_LINT = 1,
  TC_SINT = 2,
  TC_INT = 3,
  TC_UDINT = 4,
  TC_ULINT = 5,
  TC_USINT = 6,
  TC_UINT = 7,
  TC_REAL = 8,
  TC_LREAL = 9,
  TC_TIME = 10,
  TC_BYTE = 11,
  TC_WORD = 12,
  TC_DWORD = 13,
  TC_LWORD = 14,
  TC_BOOL = 15,
  TC_STRING = 16,
  TC_DATE = 17,
  TC_TOD = 18,
  TC_DT = 19,
  TC_REF_BASE = 20,
  TC_OUT_BASE = 40,
  TC_TIME_REF = TC_TIME + TC_REF_BASE,
  TC_BOOL_REF = TC_BOOL + TC_REF_BASE,
  TC_STRING_REF = TC_STRING + TC_REF_BASE,
  TC_TIME_OUT = TC_TIME + TC_OUT_BASE,
  TC_BOOL_OUT = TC_BOOL + TC_OUT_BASE,
  TC_STRING_OUT = TC_STRING + TC_OUT_BASE,
  TC_NONE = 60
};

/* One row of the debug variable table: the cell's address and its type code. */
typedef struct VarDescriptor {
  void *cell;
  uint32_t type;
} VarDescriptor;

#ifdef __cplusplus
}
#endif

#endif
