// The file operations that every backend passes straight to the C runtime's
// stdio. A backend includes this once, in its own .cpp, and defines the ones
// where it differs itself: plat_fopen, plat_fwrite and plat_rename.
#pragma once

#include <stdio.h>

#include "platform.h"

namespace {
FILE* native(PlatFile* file) { return reinterpret_cast<FILE*>(file); }
} // namespace

size_t plat_fread(void* buffer, size_t size, PlatFile* file) { return fread(buffer, 1, size, native(file)); }
int plat_fgetc(PlatFile* file) { return fgetc(native(file)); }
int plat_fseek(PlatFile* file, long offset, int whence) { return fseek(native(file), offset, whence); }
void plat_rewind(PlatFile* file) { rewind(native(file)); }
int plat_feof(PlatFile* file) { return feof(native(file)); }
int plat_ferror(PlatFile* file) { return ferror(native(file)); }
int plat_fflush(PlatFile* file) { return fflush(native(file)); }
int plat_fclose(PlatFile* file) { return fclose(native(file)); }
