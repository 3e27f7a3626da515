/*
 * The shared libraries are built with hidden symbols (-fvisibility=hidden);
 * what a host may call is marked with TAVRIN_API, so only that is exported.
 * Marking a class exports its members, its vtable and its type information,
 * so a host's subclass of an SDK interface, a dynamic_cast and an exception
 * work across the library boundary. Included by C and C++ headers alike.
 */
#ifndef TAVRIN_EXPORT_H
#define TAVRIN_EXPORT_H

#if defined(__GNUC__) || defined(__clang__)
#define TAVRIN_API __attribute__((visibility("default")))
#else
#define TAVRIN_API
#endif

#endif /* TAVRIN_EXPORT_H */
