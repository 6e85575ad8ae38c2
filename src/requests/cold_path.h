// Marks a function that a request seldom needs (failures, first uses): the
// compiler keeps it, and the branches that lead to it, out of the way of the
// code that every request runs.
#ifndef QORV_REQUESTS_COLD_PATH_H
#define QORV_REQUESTS_COLD_PATH_H

#if defined(__GNUC__)
#define QORV_COLD_PATH __attribute__((cold, noinline))
#else
#define QORV_COLD_PATH
#endif

#endif  // QORV_REQUESTS_COLD_PATH_H
