# The include rule between the two processors' firmware: the processors meet only at the link.
#
#   cmake -DFIRMWARE_DIR=<folder holding ConApp and ConPrim> -P link_include_rule.cmake
#
# - No file under ConApp includes a "ConPrim/..." header, except the executive, which steps the
#   primary as the board does.
# - A file under ConPrim includes from ConApp only the link layout headers (ConApp/Links/*_layout.h),
#   the EFC driver both processors use, the kernel services both share, and the item table both
#   processors' item tables are expanded from.
# - A link layout header includes nothing of ours but other layout headers and the mode table, from
#   which the stream mode numbers on the link are expanded.
# Every offending include is printed as "include rule: FILE includes HEADER (REASON)"; the script
# fails when there is one.

cmake_minimum_required(VERSION 3.25)

if(NOT FIRMWARE_DIR OR NOT IS_DIRECTORY "${FIRMWARE_DIR}")
    message(FATAL_ERROR "include rule: FIRMWARE_DIR is not a folder: '${FIRMWARE_DIR}'")
endif()

set(app_may_include_primary ConApp/Kernel/executive.cpp)

set(primary_may_include
    ConApp/Links/efc_framing.h
    ConApp/Kernel/byte_lanes.h
    ConApp/Kernel/checksum.h
    ConApp/Kernel/firmware_log.h
    ConApp/Kernel/guard_values.h
    ConApp/Kernel/host_hooks.h
    ConApp/Kernel/software_timers.h
    ConApp/Kernel/step_chooser.h
    ConApp/Config/config_item_table.def)

set(layout_may_include ConApp/Traffic/mode_table.def)

include(${CMAKE_CURRENT_LIST_DIR}/include_rule_report.cmake)

file(GLOB_RECURSE sources RELATIVE "${FIRMWARE_DIR}" "${FIRMWARE_DIR}/ConApp/*" "${FIRMWARE_DIR}/ConPrim/*")
list(SORT sources)
foreach(file IN LISTS sources)
    file(STRINGS "${FIRMWARE_DIR}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" header "${line}")
        if(file MATCHES "^ConApp/Links/[^/]*_layout\\.h$")
            if(NOT header MATCHES "^ConApp/Links/[^/]*_layout\\.h$" AND NOT header IN_LIST layout_may_include)
                report("${file}" "${header}" "a layout header includes only layout headers")
            endif()
        elseif(file MATCHES "^ConApp/")
            if(header MATCHES "^ConPrim/" AND NOT file IN_LIST app_may_include_primary)
                report("${file}" "${header}" "the application includes no header of the primary")
            endif()
        elseif(file MATCHES "^ConPrim/" AND header MATCHES "^ConApp/")
            if(NOT header MATCHES "^ConApp/Links/[^/]*_layout\\.h$" AND NOT header IN_LIST primary_may_include)
                report("${file}" "${header}" "the primary includes only link layouts and shared kernel services")
            endif()
        endif()
    endforeach()
endforeach()

include_rule_end("cross between the processors")
