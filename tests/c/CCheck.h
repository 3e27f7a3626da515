/* The checks of the C tests: a failed one is printed with its place and
 * counted; the test's main returns non-zero when any failed. */
#ifndef TAVRIN_TESTS_C_CHECK_H
#define TAVRIN_TESTS_C_CHECK_H

#include <stdio.h>

static int failures = 0;

#define CHECK(condition)                                                                  \
    do {                                                                                  \
        if (!(condition)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            ++failures;                                                                   \
        }                                                                                 \
    } while (0)

#endif
