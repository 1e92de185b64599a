// The consumer program compiled as C++17: the integrator header and the
// program's C code must take the strict C++ warnings too.
#include "main.c"
