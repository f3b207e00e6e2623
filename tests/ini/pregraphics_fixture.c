/* A native library for the options.ini tests: its pre-graphics entry writes "called <argument>"
   into the file its argument names, and says so on standard output. */
#include <stdio.h>

double PreGraphicsInitialisation(const char* argument) {
    FILE* f = fopen(argument, "w");
    if (f) {
        fprintf(f, "called %s", argument);
        fclose(f);
    }
    printf("pre-graphics entry called with %s\n", argument);
    fflush(stdout);
    return 0;
}
