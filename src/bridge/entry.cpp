// A bridge library's exports: the identity of the build it belongs to, and
// its bridge (see bridge.h).
#include "bridge/python_bridge.h"
#include "bridge_identity.h"
#include "qorv/plugin_base.h"

extern "C" QORV_EXPORT const char QorvBridgeIdentity[] = QORV_BRIDGE_IDENTITY;

extern "C" QORV_EXPORT Bridge* QorvBridgeOfBuild() { return &ThePythonBridge(); }
