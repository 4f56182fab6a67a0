# The firmware's own include rule: the firmware runs on the controller's board, with no operating
# system and no toolkit, so from outside its own folder it includes only the C++ standard library
# and the compiler's intrinsics headers named below.
#
#   cmake -DFIRMWARE_DIR=<folder holding ConApp and ConPrim> -P controller_include_rule.cmake
#
# - An include in angle brackets names a header of the C++ standard library (<cstdint>, <array>,
#   and the C library through its <cname> headers: <cstring>, <cstdio>, ...) or one of the
#   intrinsics headers of the list. The C library's <name.h> spellings are not taken: the firmware
#   uses the <cname> headers throughout, and a <name.h> include is most often an operating-system
#   header (<unistd.h>, <pthread.h>).
# - An include in quotes names a header of the firmware's own folders (ConApp/, ConPrim/).
# - An include names its header plainly: one through a macro is not taken, as the rule cannot see
#   what it names.
# Every offending include is printed as "include rule: FILE includes HEADER (REASON)"; the script
# fails when there is one.

cmake_minimum_required(VERSION 3.25)

if(NOT FIRMWARE_DIR OR NOT IS_DIRECTORY "${FIRMWARE_DIR}")
    message(FATAL_ERROR "include rule: FIRMWARE_DIR is not a folder: '${FIRMWARE_DIR}'")
endif()

# The headers of the C++ standard library (C++20, and the <cname> headers of the C library).
set(standard_headers
    algorithm any array atomic barrier bit bitset charconv chrono codecvt compare complex concepts
    condition_variable coroutine deque exception execution expected filesystem format forward_list
    fstream functional future initializer_list iomanip ios iosfwd iostream istream iterator latch
    limits list locale map memory memory_resource mutex new numbers numeric optional ostream queue
    random ranges ratio regex scoped_allocator semaphore set shared_mutex source_location span
    sstream stack stdexcept stop_token streambuf string string_view syncstream system_error thread
    tuple type_traits typeindex typeinfo unordered_map unordered_set utility valarray variant
    vector version
    cassert cctype cerrno cfenv cfloat cinttypes climits clocale cmath csetjmp csignal cstdarg
    cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype)

# The compiler's intrinsics headers the firmware uses, each behind the test of its instruction set:
# SSE2 for the byte-wise work of the timers, lamp rows, phase bytes and link framing, AVX2 for the
# checksum.
set(intrinsics_headers emmintrin.h immintrin.h)

include(${CMAKE_CURRENT_LIST_DIR}/include_rule_report.cmake)

file(GLOB_RECURSE sources RELATIVE "${FIRMWARE_DIR}" "${FIRMWARE_DIR}/*.h" "${FIRMWARE_DIR}/*.cpp"
     "${FIRMWARE_DIR}/*.def")
list(SORT sources)
foreach(file IN LISTS sources)
    file(STRINGS "${FIRMWARE_DIR}/${file}" lines REGEX "^[ \t]*#[ \t]*include")
    foreach(line IN LISTS lines)
        if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*<([^>]*)>")
            set(header "${CMAKE_MATCH_1}")
            if(NOT header IN_LIST standard_headers AND NOT header IN_LIST intrinsics_headers)
                report("${file}" "${header}" "the firmware includes only the standard library and the named intrinsics")
            endif()
        elseif(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\"")
            set(header "${CMAKE_MATCH_1}")
            if(NOT header MATCHES "^(ConApp|ConPrim)/")
                report("${file}" "${header}" "the firmware includes in quotes only its own headers")
            endif()
        else()
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*" "" header "${line}")
            string(STRIP "${header}" header)
            report("${file}" "${header}" "the firmware names its includes plainly")
        endif()
    endforeach()
endforeach()

include_rule_end("against the firmware's own rule")
