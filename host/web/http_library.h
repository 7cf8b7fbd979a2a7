// cpp-httplib for the web console. On Windows it brings <windows.h>, whose
// BOOL, INT, UINT, DWORD and DATE are other types than the IEC types of the
// same names (plc_types.h): while the library's headers are read, the
// Windows ones go by other names (MinGW's own switch for BOOL, which it
// then names WINBOOL), so a file may include both.
#pragma once

#define _NO_BOOL_TYPEDEF
#define INT WINDOWS_INT
#define UINT WINDOWS_UINT
#define DWORD WINDOWS_DWORD
#define DATE WINDOWS_DATE
#include <httplib.h>
#undef BOOL
#undef INT
#undef UINT
#undef DWORD
#undef DATE
