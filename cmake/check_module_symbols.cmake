# Fails the build of the extension module when it leaves one of korvalin's
# own functions undefined. A shared module may link with undefined symbols
# (the interpreter provides Python's at load time), so a binding source left
# out of the build would otherwise surface only as an ImportError.
#   cmake -DMODULE=<path> -DNM=<nm> -P check_module_symbols.cmake
execute_process(
  COMMAND "${NM}" -D -u -C "${MODULE}"
  OUTPUT_VARIABLE undefined
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "could not list the undefined symbols of ${MODULE}")
endif()
string(REGEX MATCHALL "[^\n]*korvalin::[^\n]*" ours "${undefined}")
if(ours)
  file(REMOVE "${MODULE}")
  list(TRANSFORM ours STRIP)
  list(JOIN ours "\n  " listed)
  message(FATAL_ERROR "the module leaves korvalin functions undefined (is a binding source missing from "
                      "cpp/python/CMakeLists.txt?):\n  ${listed}")
endif()
