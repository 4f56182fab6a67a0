# The include rules of the emulator's layers: each layer includes only what lies below it.
#
#   cmake -DSOURCE_DIR=<folder holding controller and emulator> -P emulator_include_rule.cmake
#
# - emulator/dcom (the shared-buffer library) includes no Qt header and no header of ours outside
#   its own folder.
# - emulator/platform includes no header of the engine (host), the panels or the window layer (app).
# - emulator/host, the engine with the worker and its cycle observers, includes no header of the
#   panels or of the window layer.
# - emulator/panels includes no header of the window layer.
# - controller (the firmware) includes nothing of the emulator.
# - no file of emulator/host but host_globals.cpp includes host/host_globals.h, and none but
#   host_globals.h and host_globals.cpp names a global it declares.
# Every offending include is printed as "include rule: FILE includes HEADER (REASON)"; the script
# fails when there is one.

cmake_minimum_required(VERSION 3.25)

if(NOT SOURCE_DIR OR NOT IS_DIRECTORY "${SOURCE_DIR}")
    message(FATAL_ERROR "include rule: SOURCE_DIR is not a folder: '${SOURCE_DIR}'")
endif()

# The include prefixes of our own folders (the firmware's and the emulator's).
set(ours "^(ConApp|ConPrim|dcom|platform|host|panels|app|emulator)/")
set(emulator_headers "^(dcom|platform|host|panels|app|emulator)/|^DvEmulateDcom\\.h$")

include(${CMAKE_CURRENT_LIST_DIR}/include_rule_report.cmake)

file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/emulator/*.h" "${SOURCE_DIR}/emulator/*.cpp"
     "${SOURCE_DIR}/controller/*.h" "${SOURCE_DIR}/controller/*.cpp" "${SOURCE_DIR}/controller/*.def")
list(SORT sources)
foreach(file IN LISTS sources)
    file(STRINGS "${SOURCE_DIR}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(line IN LISTS lines)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*)[\">].*$" "\\1" header "${line}")
        set(quoted FALSE)
        if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"")
            set(quoted TRUE)
        endif()
        if(file MATCHES "^emulator/dcom/")
            if(header MATCHES "^Q[A-Za-z]*(/|$)")
                report("${file}" "${header}" "the shared-buffer library includes no Qt")
            elseif(quoted AND header MATCHES "${ours}")
                report("${file}" "${header}" "the shared-buffer library includes nothing of ours")
            endif()
        elseif(file MATCHES "^emulator/platform/")
            if(header MATCHES "^(host|panels|app)/")
                report("${file}" "${header}" "the platform includes no engine, panel or window header")
            endif()
        elseif(file MATCHES "^emulator/host/")
            if(header MATCHES "^(panels|app)/")
                report("${file}" "${header}" "the engine and its worker include no panel or window header")
            endif()
        elseif(file MATCHES "^emulator/panels/")
            if(header MATCHES "^app/")
                report("${file}" "${header}" "the panels include no window-layer header")
            endif()
        elseif(file MATCHES "^controller/")
            if(quoted AND header MATCHES "${emulator_headers}")
                report("${file}" "${header}" "the firmware includes nothing of the emulator")
            endif()
        endif()
    endforeach()
endforeach()

# The engine's globals: the application-wide values and objects of emulator/host/host_globals.h
# are set by the window layer and read above the engine. No file of emulator/host but
# host_globals.cpp includes that header, and none but host_globals.h and host_globals.cpp names one
# of the globals it declares (each "extern ... g_NAME;" line), so the engine is given what it needs
# and reaches back through no global.
set(host_globals_header "emulator/host/host_globals.h")
set(host_globals "")
if(EXISTS "${SOURCE_DIR}/${host_globals_header}")
    file(STRINGS "${SOURCE_DIR}/${host_globals_header}" declarations REGEX "^extern .*[^A-Za-z0-9_]g_[A-Za-z0-9_]+;")
    foreach(declaration IN LISTS declarations)
        string(REGEX REPLACE "^.*[^A-Za-z0-9_](g_[A-Za-z0-9_]+);.*$" "\\1" name "${declaration}")
        list(APPEND host_globals "${name}")
    endforeach()
endif()
list(JOIN host_globals "|" host_global_names)
function(report_global file name)
    message("include rule: ${file} names ${name} (only host_globals.h and host_globals.cpp name the host globals)")
    math(EXPR n "${violations} + 1")
    set(violations ${n} PARENT_SCOPE)
endfunction()
file(GLOB_RECURSE host_sources RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/emulator/host/*.h"
     "${SOURCE_DIR}/emulator/host/*.cpp")
list(SORT host_sources)
foreach(file IN LISTS host_sources)
    if(file MATCHES "^emulator/host/host_globals\\.(h|cpp)$")
        continue()
    endif()
    file(STRINGS "${SOURCE_DIR}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]host/host_globals\\.h[\">]")
    foreach(line IN LISTS lines)
        report("${file}" "host/host_globals.h" "only host_globals.cpp includes the host globals")
    endforeach()
    if(host_global_names)
        file(STRINGS "${SOURCE_DIR}/${file}" lines REGEX "(^|[^A-Za-z0-9_])(${host_global_names})([^A-Za-z0-9_]|$)")
        foreach(line IN LISTS lines)
            string(REGEX MATCH "(^|[^A-Za-z0-9_])(${host_global_names})([^A-Za-z0-9_]|$)" found "${line}")
            report_global("${file}" "${CMAKE_MATCH_2}")
        endforeach()
    endif()
endforeach()

include_rule_end("against the emulator's layers")
