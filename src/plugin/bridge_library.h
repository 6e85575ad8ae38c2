// The bridge libraries beside the plugin's own, one per Python version
// ("qorv_python-3.11.so"; "qorv_python-3.11.dll" on Windows), and the
// Python a process holds already. Everything here differs between POSIX and
// Windows, and nothing else in the plugin does.
#ifndef QORV_PLUGIN_BRIDGE_LIBRARY_H
#define QORV_PLUGIN_BRIDGE_LIBRARY_H

#include <string>
#include <vector>

#include "bridge_api/bridge.h"

// The versions whose bridge lies beside the plugin's library, oldest first.
std::vector<std::string> InstalledBridgeVersions();

// The version ("3.11") of a Python library in the process, loaded by the host
// or by an earlier run (a Python library cannot be unloaded), or "".
std::string PythonVersionInProcess();

// Whether the bridge of `version` beside the plugin's library is loaded.
bool BridgeLoaded(const std::string& version);

// Loads the bridge of `version` from beside the plugin's library; it stays
// loaded for the life of the process, as the Python library it loads does.
// Null with the reason when it cannot be loaded.
Bridge* LoadBridge(const std::string& version, std::string* reason);

// Compares versions by their numbers: "3.9" comes before "3.10".
bool OlderVersion(const std::string& a, const std::string& b);

#endif  // QORV_PLUGIN_BRIDGE_LIBRARY_H
