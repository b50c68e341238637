# varnac3_add_test(<name> SOURCES <files...> [LIBS <targets...>] [ENV <VAR=value...>]
#                  [WRAPPER <script>] [TIMEOUT <seconds>])
# varnac3_add_test(<name> COMMAND <command...> [ENV ...] [TIMEOUT <seconds>])
#
# Builds one test executable (or takes a command, for script tests) and
# registers it with CTest. Every test runs with
# the offscreen platform unless ENV overrides QT_QPA_PLATFORM; WRAPPER names a
# script that is given the test executable as its arguments (used by tests that
# need an X server and a tray host).
#
# Tests run in parallel (`./build.sh test` passes -j): each keeps its program
# runs in homes, runtime folders, displays and buses of its own. Tests that
# measure time hold RESOURCE_LOCK varnac3_timing, so that two of them never
# load the machine under each other.
function(varnac3_add_test name)
  cmake_parse_arguments(T "" "WRAPPER;TIMEOUT" "SOURCES;LIBS;ENV;COMMAND" ${ARGN})
  if(T_COMMAND)
    add_test(NAME ${name} COMMAND ${T_COMMAND})
  else()
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE varnac3_testsupport Qt5::Test ${T_LIBS})
    if(T_WRAPPER)
      add_test(NAME ${name} COMMAND ${T_WRAPPER} $<TARGET_FILE:${name}>)
    else()
      add_test(NAME ${name} COMMAND ${name})
    endif()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_QUICK_BACKEND=software;QT_QUICK_CONTROLS_STYLE=Material;${T_ENV}"
    TIMEOUT ${T_TIMEOUT})
  foreach(cost IN LISTS VARNAC3_TEST_COSTS)
    if(cost MATCHES "^${name}:([0-9]+)$")
      set_tests_properties(${name} PROPERTIES COST ${CMAKE_MATCH_1})
    endif()
  endforeach()
endfunction()
