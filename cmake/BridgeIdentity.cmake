# Writes the identity of the interface between the plugin and its bridges:
# a SHA-256 of every header under src/ and include/ (a line per file, in
# sorted order: its path below the source tree and the SHA-256 of its bytes),
# with the compiler that builds both sides. The interface is C++ and passes standard library
# types, so a header or a compiler of another build may lay them out
# differently; the plugin refuses a bridge whose identity is not its own.
#   cmake -DSOURCE_DIR=... -DOUTPUT=... -DCOMPILER="GNU 12.2.0" -P BridgeIdentity.cmake
file(GLOB_RECURSE headers RELATIVE "${SOURCE_DIR}"
     "${SOURCE_DIR}/src/*.h" "${SOURCE_DIR}/include/*.h")
list(SORT headers)
set(hashes "")
foreach(header IN LISTS headers)
  # A hash per file, after its path: no two trees of headers hash the same by
  # moving bytes from one file into the next.
  file(SHA256 "${SOURCE_DIR}/${header}" hash)
  string(APPEND hashes "${header} ${hash}\n")
endforeach()
string(SHA256 identity "${hashes}")
set(text "${identity} ${COMPILER}")
file(WRITE "${OUTPUT}.new"
"// Made by cmake/BridgeIdentity.cmake from the headers of the source tree and
// the compiler: the plugin loads a bridge only with the same identity.
#ifndef QORV_BRIDGE_IDENTITY_H
#define QORV_BRIDGE_IDENTITY_H

#define QORV_BRIDGE_IDENTITY \"${text}\"

#endif  // QORV_BRIDGE_IDENTITY_H
")
# Written only when it changes: what includes it compiles again only then.
configure_file("${OUTPUT}.new" "${OUTPUT}" COPYONLY)
file(REMOVE "${OUTPUT}.new")
