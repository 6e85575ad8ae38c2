# Read by cpack before it makes the Debian packages: qorv-python's Depends,
# found by dpkg-shlibdeps from the binaries the package holds (the plugin,
# qorv-host and the bridges of Debian's Pythons). cpack could run it itself,
# but would then also give the package maintainer scripts that run ldconfig
# for /usr/lib/qorv, a directory the linker's cache does not cover; and a
# package with a postrm stays on dpkg's record after `dpkg -r` (state rc).
find_program(QORV_SHLIBDEPS dpkg-shlibdeps)
if(NOT QORV_SHLIBDEPS)
  message(FATAL_ERROR "qorv_python: the Debian packages need dpkg-shlibdeps (Debian package "
                      "dpkg-dev) to find what qorv-python depends on")
endif()
file(STRINGS "${CPACK_QORV_PACKAGED_BINARIES}" _binaries)
list(TRANSFORM _binaries PREPEND "-e")
# dpkg-shlibdeps reads the package's name from debian/control: an empty one
# does.
set(_scratch "${CPACK_QORV_SHLIBDEPS_DIR}")
file(REMOVE_RECURSE "${_scratch}")
file(WRITE "${_scratch}/debian/control" "")
execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C "${QORV_SHLIBDEPS}" -O ${_binaries}
                WORKING_DIRECTORY "${_scratch}" RESULT_VARIABLE _status
                OUTPUT_VARIABLE _output ERROR_VARIABLE _errors)
if(NOT _status EQUAL 0 OR NOT _output MATCHES "shlibs:Depends=([^\n]+)")
  message(FATAL_ERROR "qorv_python: dpkg-shlibdeps found no dependencies of qorv-python: ${_errors}")
endif()
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
