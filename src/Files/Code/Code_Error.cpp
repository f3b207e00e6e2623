// Placeholder error path until the script-error and console subsystem lands.
#include "Files/Code/Code_Error.h"
#include <cstdarg>
#include <cstdio>

void RaiseScriptError(const char* format, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    fprintf(stderr, "ERROR!!! :: %s\n", buf);
}
