// A bridge library's one export.
#include "bridge/python_bridge.h"
#include "qorv/plugin_base.h"

extern "C" QORV_EXPORT Bridge* QorvBridge(int interfaceVersion) {
  return interfaceVersion == kBridgeInterface ? &ThePythonBridge() : nullptr;
}
