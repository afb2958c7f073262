# cmake -DTREE=folder [-DSTRICT=ON] [-DPRODUCT_TARGET=...] [-DSETUP_TARGET=...]
#       -P CheckTree.cmake
#
# Says for each launcher, in one line, whether the program it starts lies in
# TREE and is a Windows program: the launchers fail silently, so this is the
# only place a broken tree shows. The install includes this file with TREE,
# STRICT and the build's targets set; a target left unset is the default
# one (Targets.cmake). With STRICT, a problem fails instead of only warning.
# Windows finds a path whatever its letter case, and so does this check, on
# any file system: a tree laid out on Windows as Files/Setup.exe works.

include(${CMAKE_CURRENT_LIST_DIR}/Targets.cmake)
set(_tree_targets)
foreach(_tree_setting IN LISTS LAUNCHER_TARGET_SETTINGS)
    string(REPLACE "\\" "/" _tree_target "${${_tree_setting}}")
    list(APPEND _tree_targets "${_tree_target}")
endforeach()

# IMAGE_FILE_HEADER Machine values.
set(_tree_machines 0x14c x86 0x8664 x86-64 0xaa64 ARM64 0x1c0 ARM 0x1c4 ARM 0x200 Itanium)

# Little-endian unsigned integer of SIZE bytes at OFFSET, or "" past the end.
function(_tree_read file offset size out)
    file(READ "${file}" hex OFFSET ${offset} LIMIT ${size} HEX)
    set(value "")
    string(LENGTH "${hex}" length)
    math(EXPR wanted "${size} * 2")
    if(length EQUAL wanted)
        while(hex)
            string(SUBSTRING "${hex}" 0 2 byte)
            string(SUBSTRING "${hex}" 2 -1 hex)
            string(PREPEND value ${byte})
        endwhile()
        math(EXPR value "0x${value}")
    endif()
    set(${out} "${value}" PARENT_SCOPE)
endfunction()

# Sets PROBLEM to what keeps FILE from being started, or PROCESSOR to the
# processor it is for.
function(_tree_examine file problem processor)
    set(${problem} "is not a Windows program" PARENT_SCOPE)
    if(NOT EXISTS "${file}")
        set(${problem} "is missing" PARENT_SCOPE)
        return()
    elseif(IS_DIRECTORY "${file}")
        set(${problem} "is a folder, not a program" PARENT_SCOPE)
        return()
    endif()
    _tree_read("${file}" 0 2 mz)
    _tree_read("${file}" 60 4 pe)
    if(NOT mz EQUAL 23117 OR pe STREQUAL "") # "MZ"
        return()
    endif()
    math(EXPR at_machine "${pe} + 4")
    math(EXPR at_characteristics "${pe} + 22")
    # Where the subsystem lies in 32- and 64-bit headers alike.
    math(EXPR at_subsystem "${pe} + 92")
    _tree_read("${file}" ${pe} 4 signature)
    _tree_read("${file}" ${at_machine} 2 machine)
    _tree_read("${file}" ${at_characteristics} 2 characteristics)
    _tree_read("${file}" ${at_subsystem} 2 subsystem)
    if(NOT signature EQUAL 17744 OR subsystem STREQUAL "") # "PE\0\0"
        return()
    endif()
    math(EXPR dll "${characteristics} & 0x2000")
    math(EXPR executable "${characteristics} & 0x0002")
    if(dll)
        set(${problem} "is a DLL, not a program" PARENT_SCOPE)
        return()
    elseif(NOT executable)
        set(${problem} "is not marked as an executable image" PARENT_SCOPE)
        return()
    elseif(NOT subsystem EQUAL 2 AND NOT subsystem EQUAL 3)
        # Drivers, EFI programs and the like.
        set(${problem} "is not a Windows program (subsystem ${subsystem})" PARENT_SCOPE)
        return()
    endif()
    math(EXPR machine "${machine}" OUTPUT_FORMAT HEXADECIMAL)
    set(name "an unknown processor (machine ${machine})")
    list(FIND _tree_machines ${machine} i)
    if(i GREATER_EQUAL 0)
        math(EXPR i "${i} + 1")
        list(GET _tree_machines ${i} name)
    endif()
    set(${problem} "" PARENT_SCOPE)
    set(${processor} "${name}" PARENT_SCOPE)
endfunction()

# Glob pattern that matches PATH as it is, brackets and all.
function(_tree_literal path out)
    string(REGEX REPLACE "([][*?])" "[\\1]" pattern "${path}")
    set(${out} "${pattern}" PARENT_SCOPE)
endfunction()

# Glob pattern that matches NAME whatever the letter case of its letters.
# Only ASCII letters are folded, and every other byte must be the same: the
# targets' names are ASCII. Windows folds by a case table of its own that
# covers other alphabets too; should it fold some non-ASCII letter onto an
# ASCII one, a name spelled with that letter would be found by Windows and
# reported missing here.
function(_tree_pattern name out)
    set(pattern "")
    string(LENGTH "${name}" length)
    math(EXPR last "${length} - 1")
    foreach(i RANGE ${last})
        string(SUBSTRING "${name}" ${i} 1 c)
        string(TOLOWER "${c}" lower)
        string(TOUPPER "${c}" upper)
        if(NOT lower STREQUAL upper)
            string(APPEND pattern "[${lower}${upper}]")
        else()
            _tree_literal("${c}" c)
            string(APPEND pattern "${c}")
        endif()
    endforeach()
    set(${out} "${pattern}" PARENT_SCOPE)
endfunction()

# Sets FOUND to TARGET as it is spelled in TREE, part by part, keeping
# TARGET's spelling from the first part that is not there on. Sets PROBLEM
# instead when a folder holds a part in more than one spelling: Windows keeps
# one name per folder whatever its case, so which of them a copy, a disc or
# Windows itself would take is anybody's guess.
function(_tree_resolve tree target found problem)
    set(${problem} "" PARENT_SCOPE)
    set(path "")
    string(REPLACE "/" ";" parts "${target}")
    foreach(part IN LISTS parts)
        _tree_literal("${tree}/${path}" folder)
        _tree_pattern("${part}" pattern)
        file(GLOB spellings RELATIVE "${tree}/${path}" "${folder}${pattern}")
        list(LENGTH spellings count)
        if(count GREATER 1)
            list(TRANSFORM spellings PREPEND "${path}")
            list(JOIN spellings " and " spellings)
            set(${problem} "is ambiguous: ${spellings} differ only in letter case" PARENT_SCOPE)
            set(${found} "${target}" PARENT_SCOPE)
            return()
        elseif(count EQUAL 1)
            set(part "${spellings}")
        endif()
        string(APPEND path "${part}/")
    endforeach()
    string(REGEX REPLACE "/$" "" path "${path}")
    set(${found} "${path}" PARENT_SCOPE)
endfunction()

if(NOT TREE)
    message(FATAL_ERROR "usage: cmake -DTREE=folder [-DSTRICT=ON] [-DPRODUCT_TARGET=...] [-DSETUP_TARGET=...] -P CheckTree.cmake")
endif()
get_filename_component(_tree "${TREE}" ABSOLUTE)
set(_tree_problems 0)
foreach(_tree_launcher _tree_target IN ZIP_LISTS LAUNCHER_FILES _tree_targets)
    set(_tree_file "${_tree}/${_tree_target}")
    _tree_resolve("${_tree}" "${_tree_target}" _tree_found _tree_problem)
    if(NOT _tree_problem)
        _tree_examine("${_tree}/${_tree_found}" _tree_problem _tree_processor)
    endif()
    set(_tree_named "${_tree_file}")
    if(NOT _tree_found STREQUAL _tree_target AND EXISTS "${_tree}/${_tree_found}")
        set(_tree_named "${_tree_file}, found as ${_tree_found},")
    endif()
    if(_tree_problem)
        math(EXPR _tree_problems "${_tree_problems} + 1")
        message(NOTICE "${_tree_launcher}: ${_tree_named} ${_tree_problem}")
    else()
        message(STATUS "${_tree_launcher}: ${_tree_named} is a Windows program for ${_tree_processor}")
    endif()
endforeach()
if(STRICT AND _tree_problems)
    message(FATAL_ERROR "${_tree_problems} of the launchers in ${_tree} would not reliably start their programs")
endif()
