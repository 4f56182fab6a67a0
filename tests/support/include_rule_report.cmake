# What the include rules' scripts share (include() it at the top of a script):
# - report(FILE HEADER REASON) prints an offending include as
#   "include rule: FILE includes HEADER (REASON)" and counts it;
# - include_rule_end(WHAT) fails the script with "include rule: N include(s) WHAT" when an include
#   was reported, and prints "include rule: kept" otherwise.

set(violations 0)

function(report file header reason)
    message("include rule: ${file} includes ${header} (${reason})")
    math(EXPR n "${violations} + 1")
    set(violations ${n} PARENT_SCOPE)
endfunction()

macro(include_rule_end what)
    if(violations GREATER 0)
        message(FATAL_ERROR "include rule: ${violations} include(s) ${what}")
    endif()
    message("include rule: kept")
endmacro()
