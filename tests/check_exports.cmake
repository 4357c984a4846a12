# The VST3 module must export its three entry points and no other symbol.
execute_process(COMMAND nm -D --defined-only "${MODULE}"
                OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "nm failed on ${MODULE}")
endif()

string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(names "")
foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" name "${line}")
    list(APPEND names "${name}")
endforeach()
list(SORT names)

if(NOT names STREQUAL "GetPluginFactory;ModuleEntry;ModuleExit")
    message(FATAL_ERROR "exported symbols are '${names}', expected GetPluginFactory;ModuleEntry;ModuleExit")
endif()
message(STATUS "exports: ${names}")
