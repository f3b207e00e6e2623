// Process entry point.
#include <cstdio>

int main(int argc, char** argv) {
    printf("Kilnworks runner\n");
    return 0;
}
