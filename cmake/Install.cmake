# What `cmake --install` puts where, the CMake package for host authors, and
# the Debian package that `cpack -G DEB` makes of it. The directories below
# the prefix are set with the plugin's (InstallDirs.cmake).
include(CMakePackageConfigHelpers)

# An installed bridge finds a Python library outside the system's own
# directories (pyenv's, say) through its run path; nothing installed points
# into the build tree. Each bridge is a component of its own, so that the
# Debian package can leave out those of Pythons Debian does not provide; the
# rest is the runtime (the plugin, qorv-host, their documentation) or the
# development files (the boundary header, the CMake package).
install(TARGETS qorv_python LIBRARY DESTINATION "${QORV_PLUGIN_INSTALL_DIR}" COMPONENT runtime)
foreach(_version IN LISTS QORV_PYTHON_VERSIONS)
  get_filename_component(_libdir "${QORV_PYTHON_${_version}_LIBRARY}" DIRECTORY)
  list(FIND CMAKE_C_IMPLICIT_LINK_DIRECTORIES "${_libdir}" _system_directory)
  if(_system_directory EQUAL -1)
    set_target_properties(qorv_python-${_version} PROPERTIES INSTALL_RPATH "${_libdir}")
  endif()
  install(TARGETS qorv_python-${_version} LIBRARY DESTINATION "${QORV_PLUGIN_INSTALL_DIR}"
          COMPONENT python-${_version})
endforeach()
install(TARGETS qorv-host RUNTIME DESTINATION "${QORV_BIN_INSTALL_DIR}" COMPONENT runtime)
install(FILES "${PROJECT_SOURCE_DIR}/include/qorv/plugin_base.h"
        DESTINATION "${QORV_INCLUDE_INSTALL_DIR}/qorv" COMPONENT development)
install(FILES "${PROJECT_SOURCE_DIR}/README.md" "${PROJECT_SOURCE_DIR}/LICENSE"
        DESTINATION "${QORV_DOC_INSTALL_DIR}" COMPONENT runtime)
# The pages the README points into, where its links find them.
file(GLOB _pages CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/docs/*.md")
install(FILES ${_pages} DESTINATION "${QORV_DOC_INSTALL_DIR}/docs" COMPONENT runtime)
# Byte code that running the demo from the source tree left there stays out.
install(DIRECTORY "${PROJECT_SOURCE_DIR}/examples" DESTINATION "${QORV_DOC_INSTALL_DIR}" COMPONENT runtime
        PATTERN "__pycache__" EXCLUDE PATTERN "*.pyc" EXCLUDE PATTERN "qorv_python.txt" EXCLUDE)

# The manual page, compressed as Debian's policy has it (man reads it so
# everywhere); without gzip, as it is.
# The same for Debian's changelog, which each package's documentation holds
# with the copyright file.
find_program(QORV_GZIP gzip)
set(_manual "${PROJECT_BINARY_DIR}/qorv-host.1")
set(_changelog "${PROJECT_BINARY_DIR}/packaging/changelog.Debian")
if(QORV_GZIP)
  add_custom_command(OUTPUT "${_manual}.gz" "${_changelog}.gz"
    COMMAND ${CMAKE_COMMAND} -E copy "${PROJECT_SOURCE_DIR}/docs/qorv-host.1" "${_manual}"
    COMMAND "${QORV_GZIP}" -9nf "${_manual}"
    COMMAND ${CMAKE_COMMAND} -E copy "${PROJECT_SOURCE_DIR}/packaging/changelog.Debian" "${_changelog}"
    COMMAND "${QORV_GZIP}" -9nf "${_changelog}"
    DEPENDS "${PROJECT_SOURCE_DIR}/docs/qorv-host.1" "${PROJECT_SOURCE_DIR}/packaging/changelog.Debian" VERBATIM)
  set(_manual "${_manual}.gz")
  set(_changelog "${_changelog}.gz")
else()
  configure_file("${PROJECT_SOURCE_DIR}/docs/qorv-host.1" "${_manual}" COPYONLY)
  configure_file("${PROJECT_SOURCE_DIR}/packaging/changelog.Debian" "${_changelog}" COPYONLY)
endif()
add_custom_target(qorv_manual ALL DEPENDS "${_manual}" "${_changelog}")
install(FILES "${_manual}" DESTINATION "${QORV_MAN_INSTALL_DIR}" COMPONENT runtime)
install(FILES "${PROJECT_SOURCE_DIR}/packaging/copyright" "${_changelog}"
        DESTINATION "${QORV_DOC_INSTALL_DIR}" COMPONENT runtime)
install(FILES "${PROJECT_SOURCE_DIR}/packaging/copyright" "${_changelog}"
        DESTINATION "${QORV_DEV_DOC_INSTALL_DIR}" COMPONENT development)
# What lintian is told not to report, with the reasons (Debian packages only).
install(FILES "${PROJECT_SOURCE_DIR}/packaging/lintian/qorv-python"
        DESTINATION share/lintian/overrides COMPONENT runtime EXCLUDE_FROM_ALL)
install(FILES "${PROJECT_SOURCE_DIR}/packaging/lintian/qorv-python-dev"
        DESTINATION share/lintian/overrides COMPONENT development EXCLUDE_FROM_ALL)

# find_package(qorv_python) gives qorv_python::boundary: the boundary header's
# directory (and the dynamic loader a host needs), and qorv_python_PLUGIN,
# the installed plugin.
add_library(qorv_boundary INTERFACE)
target_include_directories(qorv_boundary INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${QORV_INCLUDE_INSTALL_DIR}>)
target_link_libraries(qorv_boundary INTERFACE ${CMAKE_DL_LIBS})
set_target_properties(qorv_boundary PROPERTIES EXPORT_NAME boundary)
install(TARGETS qorv_boundary EXPORT qorv_python_targets COMPONENT development)
install(EXPORT qorv_python_targets NAMESPACE qorv_python:: DESTINATION "${QORV_CMAKE_INSTALL_DIR}"
        COMPONENT development)
configure_package_config_file("${PROJECT_SOURCE_DIR}/cmake/qorv_python-config.cmake.in"
  "${PROJECT_BINARY_DIR}/qorv_python-config.cmake" INSTALL_DESTINATION "${QORV_CMAKE_INSTALL_DIR}"
  PATH_VARS QORV_PLUGIN_INSTALL_DIR)
write_basic_package_version_file("${PROJECT_BINARY_DIR}/qorv_python-config-version.cmake"
  COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES "${PROJECT_BINARY_DIR}/qorv_python-config.cmake"
              "${PROJECT_BINARY_DIR}/qorv_python-config-version.cmake"
        DESTINATION "${QORV_CMAKE_INSTALL_DIR}" COMPONENT development)

# The Debian packages: qorv-python (the plugin, its bridges, qorv-host and
# their documentation) and qorv-python-dev (the boundary header and the CMake
# package, for host authors). qorv-python's dependencies are found by
# dpkg-shlibdeps from the libraries the bridges and qorv-host link
# (PackageDepends.cmake): for Debian's Python 3 that names libpython3.11. qorv-python holds the bridges of the Pythons that
# Debian packages provide, and leaves out the others with a line that says
# so; cpack refuses a build with none (PackageCheck.cmake).
set(CPACK_PACKAGE_NAME qorv-python)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_PACKAGE_CONTACT "qorv_python maintainers <qorv-python@example.org>")
# Each package's description below starts with its own summary line: cpack
# puts a summary of its own before it unless this is its default.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_NAME} built using CMake")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_STRIP_FILES ON)
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_SOURCE_DIR}/cmake/PackageCheck.cmake")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME qorv-python)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "Python plugin for QORV hosts, with the reference host qorv-host
qorv_python embeds a CPython interpreter in the process of a QORV host
program: the host's text requests call module functions, run code strings
and script files, and create Python objects whose methods later requests
call. It serves each of the Pythons it has a bridge library for, chosen
when it opens. qorv-host loads the plugin as any host does, and runs
requests from its command line, from session files or at a prompt.
Licence: MIT.")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME qorv-python-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "qorv-python (= ${PROJECT_VERSION}-1)")
set(CPACK_DEBIAN_DEV_DESCRIPTION "Python plugin for QORV hosts: files for host authors
The boundary header between QORV hosts and plugins (qorv/plugin_base.h)
and the CMake package that finds it and the installed qorv_python plugin
(find_package(qorv_python)), for building a host program of one's own.
Licence: MIT.")
set(QORV_PACKAGE_EXAMPLES_DIR "${CPACK_PACKAGING_INSTALL_PREFIX}/${QORV_DOC_INSTALL_DIR}/examples")
configure_file("${PROJECT_SOURCE_DIR}/packaging/prerm.in" "${PROJECT_BINARY_DIR}/packaging/prerm"
               @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
               GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# The package's one maintainer script; with no postrm and no configuration
# files, `dpkg -r` leaves no record of it.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA "${PROJECT_BINARY_DIR}/packaging/prerm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_QORV_PYTHON_LIBRARY "${QORV_PYTHON_LIBRARY}")
set(CPACK_QORV_PYTHON_PACKAGE "")
set(CPACK_QORV_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
set(CPACK_QORV_SHLIBDEPS_DIR "${PROJECT_BINARY_DIR}/packaging/shlibdeps")
set(CPACK_QORV_PACKAGED_BINARIES "${PROJECT_BINARY_DIR}/packaging/binaries.txt")
set(_packaged_binaries "$<TARGET_FILE:qorv_python>" "$<TARGET_FILE:qorv-host>")
set(CPACK_COMPONENTS_ALL runtime development)
find_program(QORV_DPKG dpkg)
foreach(_version IN LISTS QORV_PYTHON_VERSIONS)
  set(_owner_status 1)
  if(QORV_DPKG)
    get_filename_component(_library_file "${QORV_PYTHON_${_version}_LIBRARY}" REALPATH)
    execute_process(COMMAND ${QORV_DPKG} -S "${_library_file}"
                    OUTPUT_VARIABLE _owner RESULT_VARIABLE _owner_status ERROR_QUIET)
  endif()
  if(_owner_status EQUAL 0 AND _owner MATCHES "^([^:,]+)")
    list(APPEND CPACK_QORV_PYTHON_PACKAGE "${CMAKE_MATCH_1}")
    list(APPEND CPACK_COMPONENTS_ALL python-${_version})
    list(APPEND _packaged_binaries "$<TARGET_FILE:qorv_python-${_version}>")
    message(STATUS "The Debian package holds the bridge of Python ${_version} and depends on ${CMAKE_MATCH_1}")
  else()
    message(STATUS "The Debian package leaves out the bridge of Python ${_version}: "
                   "no Debian package holds ${QORV_PYTHON_${_version}_LIBRARY}")
  endif()
endforeach()
file(GENERATE OUTPUT "${CPACK_QORV_PACKAGED_BINARIES}" CONTENT "$<JOIN:${_packaged_binaries},\n>\n")
include(CPack)
cpack_add_component_group(runtime)
cpack_add_component_group(dev)
cpack_add_component(runtime GROUP runtime)
cpack_add_component(development GROUP dev)
foreach(_version IN LISTS QORV_PYTHON_VERSIONS)
  cpack_add_component(python-${_version} GROUP runtime)
endforeach()
