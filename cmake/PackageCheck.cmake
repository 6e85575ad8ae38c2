# Read by cpack before it makes a package. A Debian package is made only of a
# build that serves a Python whose library belongs to a Debian package: only
# then can the package depend on the package that provides it. The bridges of
# other Pythons (pyenv's) are left out of it: they would name no Python
# dependency and load a library from a directory that only this machine has.
# Then PackageDepends.cmake finds what the package depends on.
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT CPACK_QORV_PYTHON_PACKAGE)
  message(FATAL_ERROR
    "qorv_python: no Debian package holds ${CPACK_QORV_PYTHON_LIBRARY}, the Python "
    "library this build embeds, nor the library of any other Python it serves, so a "
    "Debian package of it would depend on nothing that provides one. Make the package "
    "from a build that serves Debian's Python "
    "(python3-dev, configured without QORV_PYTHON_PREFIX); install this build with "
    "cmake --install instead.")
endif()
if(CPACK_GENERATOR STREQUAL "DEB")
  include("${CPACK_QORV_SOURCE_DIR}/cmake/PackageDepends.cmake")
endif()
