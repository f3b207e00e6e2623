#pragma once
// For globals the interpreter reads or writes on most records and calls (counters, epochs, the
// comparison epsilon, the array owner). The runner's code is built position-independent (its library
// links into the runner, the tools and the test programs), and a global of default visibility is then
// reached through its address loaded first: one instruction more at every use. Nothing loaded at run
// time refers to these, so they are hidden and reached in place.
#define KILN_HOT_GLOBAL __attribute__((visibility("hidden")))
