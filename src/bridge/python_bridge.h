// The bridge of the Python this library was compiled against: the one
// runtime, and the runs it starts. A bridge library exports it; the tests,
// benchmarks and fuzzers link it in.
#ifndef QORV_BRIDGE_PYTHON_BRIDGE_H
#define QORV_BRIDGE_PYTHON_BRIDGE_H

#include "bridge_api/bridge.h"

Bridge& ThePythonBridge();

#endif  // QORV_BRIDGE_PYTHON_BRIDGE_H
