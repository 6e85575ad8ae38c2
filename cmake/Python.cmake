# The Pythons this build serves: a bridge library for each (see
# src/CMakeLists.txt). Each Python is asked by its own interpreter program
# where its headers and its shared library are.
#
# The build's default Python, which a run uses unless its settings choose
# another:
#   QORV_PYTHON_VERSION=3: the system's Python 3 under /usr (Debian's
#                          python3-dev), unless QORV_PYTHON_PREFIX says otherwise.
#   QORV_PYTHON_VERSION=2: Python 2.7 from the prefix that python2.7 reports
#                          (the image's pyenv 2.7.18 when PYENV_VERSION selects it).
# QORV_PYTHON_PREFIX picks any installation (any CPython 3.8 to 3.13, or 2.7)
# by its prefix, such as the output of `pyenv prefix 3.13.0`.
#
# QORV_PYTHONS names the others: "all" (every supported Python found: the
# system's /usr/bin/python3.X and each of pyenv's versions), "none", or a list
# of installation prefixes. A version found twice is served by the first.
#
# Defines, for each version X.Y served, the imported target qorv::python-X.Y
# and QORV_PYTHON_X.Y_{PROGRAM,LIBRARY,MAJOR}; QORV_PYTHON_VERSIONS lists
# them, the default first; QORV_DEFAULT_PYTHON is the default's version, with
# the default's QORV_PYTHON_{LIBRARY,LIBDIR,PROGRAM,VERSION_MAJOR_MINOR}.
set(QORV_PYTHON_PREFIX "" CACHE PATH "Installation prefix of the default Python (optional)")
set(QORV_PYTHONS all CACHE STRING
    "The other Pythons to serve: all (every supported one found), none, or installation prefixes")

if(NOT QORV_PYTHON_VERSION MATCHES "^[23]$")
  message(FATAL_ERROR "QORV_PYTHON_VERSION must be 3 or 2, not '${QORV_PYTHON_VERSION}'")
endif()

set(QORV_PYTHON_VERSIONS "")

# What the interpreter program `program` says of itself, as a list: version,
# headers, configuration headers, shared library, prefix, real program.
set(_qorv_probe [=[
import os, sys, sysconfig
g = sysconfig.get_config_var
library = ''
if g('Py_ENABLE_SHARED'):
    name = g('LDLIBRARY') or ''
    for directory in (g('LIBDIR') or '', os.path.join(g('LIBDIR') or '', g('MULTIARCH') or ''), g('LIBPL') or ''):
        if name and os.path.isfile(os.path.join(directory, name)):
            library = os.path.join(directory, name)
            break
sys.stdout.write(';'.join(['%d.%d' % sys.version_info[:2], g('INCLUDEPY') or '', g('CONFINCLUDEPY') or '',
                           library, sys.prefix, os.path.realpath(sys.executable)]))
]=])

# Adds the Python of `program`; with REQUIRED, a Python that cannot serve
# stops the configure, else it is left out with a line that says why.
function(qorv_add_python program)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "REQUIRED" "" "")
  set(mode STATUS)
  if(ARG_REQUIRED)
    set(mode FATAL_ERROR)
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=PYTHONHOME --unset=PYTHONPATH
                          "${program}" -c "${_qorv_probe}"
                  OUTPUT_VARIABLE said RESULT_VARIABLE status ERROR_QUIET)
  list(LENGTH said fields)
  if(NOT status EQUAL 0 OR NOT fields EQUAL 6)
    message(${mode} "Python '${program}' cannot be asked where its files are: left out")
    return()
  endif()
  list(GET said 0 version)
  list(GET said 1 include)
  list(GET said 2 configInclude)
  list(GET said 3 library)
  list(GET said 4 prefix)
  list(GET said 5 realProgram)
  if(NOT version MATCHES "^(2\\.7|3\\.([89]|1[0-3]))$")
    message(${mode} "Python ${version} ('${program}') is not supported (2.7 and 3.8 to 3.13 are): left out")
    return()
  endif()
  if(version IN_LIST QORV_PYTHON_VERSIONS)
    if(realProgram STREQUAL QORV_PYTHON_${version}_REAL_PROGRAM)
      return()  # the same Python, found by another name
    endif()
    message(STATUS "Python ${version} ('${program}') is served by '${QORV_PYTHON_${version}_PROGRAM}' already")
    return()
  endif()
  if(NOT library OR NOT EXISTS "${include}/Python.h")
    message(${mode} "Python ${version} ('${program}') has no shared library or no headers to embed "
                    "(Debian: python${version}-dev; pyenv: PYTHON_CONFIGURE_OPTS=--enable-shared): left out")
    return()
  endif()
  string(REGEX MATCH "^[23]" major "${version}")
  add_library(qorv_python_lib_${version} INTERFACE)
  add_library(qorv::python-${version} ALIAS qorv_python_lib_${version})
  target_include_directories(qorv_python_lib_${version} SYSTEM INTERFACE "${include}" "${configInclude}")
  target_link_libraries(qorv_python_lib_${version} INTERFACE "${library}" ${CMAKE_DL_LIBS})
  # The installation's own interpreter program, which sys.executable names.
  set(QORV_PYTHON_${version}_PROGRAM "${prefix}/bin/python${version}" PARENT_SCOPE)
  set(QORV_PYTHON_${version}_LIBRARY "${library}" PARENT_SCOPE)
  set(QORV_PYTHON_${version}_REAL_PROGRAM "${realProgram}" PARENT_SCOPE)
  set(QORV_PYTHON_${version}_MAJOR "${major}" PARENT_SCOPE)
  set(QORV_PYTHON_VERSIONS ${QORV_PYTHON_VERSIONS} ${version} PARENT_SCOPE)
  message(STATUS "Serving Python ${version}: ${library}")
endfunction()

# The default.
set(_prefix "${QORV_PYTHON_PREFIX}")
if(_prefix)
  set(_program "")
  foreach(_name python${QORV_PYTHON_VERSION} python2.7 python)
    if(NOT _program AND EXISTS "${_prefix}/bin/${_name}")
      set(_program "${_prefix}/bin/${_name}")
    endif()
  endforeach()
  if(NOT _program)
    message(FATAL_ERROR "No Python program in '${_prefix}/bin'")
  endif()
elseif(QORV_PYTHON_VERSION STREQUAL "3")
  # Not whatever python3 comes first on PATH (a pyenv shim, for instance).
  set(_program /usr/bin/python3)
else()
  find_program(QORV_PYTHON2 NAMES python2.7 python2)
  if(QORV_PYTHON2)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env PYENV_VERSION=2.7.18 ${QORV_PYTHON2} -c
              "import sys; sys.stdout.write(sys.prefix)"
      OUTPUT_VARIABLE _prefix RESULT_VARIABLE _rc ERROR_QUIET)
  endif()
  if(NOT QORV_PYTHON2 OR NOT _rc EQUAL 0 OR NOT _prefix)
    message(FATAL_ERROR "No Python 2.7 found (python2.7 on PATH, or pyenv's 2.7.18); "
                        "set QORV_PYTHON_PREFIX to its installation prefix")
  endif()
  set(_program "${_prefix}/bin/python2.7")
endif()
qorv_add_python("${_program}" REQUIRED)
list(GET QORV_PYTHON_VERSIONS 0 QORV_DEFAULT_PYTHON)
if(NOT QORV_PYTHON_${QORV_DEFAULT_PYTHON}_MAJOR STREQUAL QORV_PYTHON_VERSION)
  message(FATAL_ERROR "'${_program}' is Python ${QORV_DEFAULT_PYTHON}, not Python ${QORV_PYTHON_VERSION}: "
                      "set QORV_PYTHON_VERSION to match")
endif()

# The others.
set(_others "")
if(QORV_PYTHONS STREQUAL "all")
  file(GLOB _system LIST_DIRECTORIES false /usr/bin/python3.*)
  set(_pyenv "$ENV{PYENV_ROOT}")
  if(NOT _pyenv)
    set(_pyenv "$ENV{HOME}/.pyenv")
  endif()
  file(GLOB _pyenv_programs LIST_DIRECTORIES false "${_pyenv}/versions/*/bin/python[23].*")
  foreach(_candidate IN LISTS _system _pyenv_programs)
    get_filename_component(_name "${_candidate}" NAME)
    if(_name MATCHES "^python[23]\\.[0-9]+$")
      list(APPEND _others "${_candidate}")
    endif()
  endforeach()
elseif(NOT QORV_PYTHONS STREQUAL "none")
  foreach(_other_prefix IN LISTS QORV_PYTHONS)
    if(NOT _other_prefix)
      continue()
    endif()
    file(GLOB _found LIST_DIRECTORIES false "${_other_prefix}/bin/python[23].*")
    list(FILTER _found INCLUDE REGEX "/python[23]\\.[0-9]+$")
    if(NOT _found)
      message(FATAL_ERROR "No Python program in '${_other_prefix}/bin' (QORV_PYTHONS)")
    endif()
    list(GET _found 0 _found)
    list(APPEND _others "${_found}")
  endforeach()
endif()
foreach(_other IN LISTS _others)
  qorv_add_python("${_other}")
endforeach()

set(QORV_PYTHON_VERSION_MAJOR_MINOR "${QORV_DEFAULT_PYTHON}")
set(QORV_PYTHON_LIBRARY "${QORV_PYTHON_${QORV_DEFAULT_PYTHON}_LIBRARY}")
set(QORV_PYTHON_PROGRAM "${QORV_PYTHON_${QORV_DEFAULT_PYTHON}_PROGRAM}")
get_filename_component(QORV_PYTHON_LIBDIR "${QORV_PYTHON_LIBRARY}" DIRECTORY)
add_library(qorv::python ALIAS qorv_python_lib_${QORV_DEFAULT_PYTHON})
