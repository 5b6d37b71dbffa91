// What the shared library lets out: the names marked QRPIC_API; every other name in it stays
// inside.
#pragma once

#if defined(_WIN32)
#define QRPIC_API
#else
#define QRPIC_API __attribute__((visibility("default")))
#endif
