# cmake -DTREE=folder [-DSTRICT=ON] -P CheckTree.cmake
#
# Says for each launcher, in one line, whether the program it starts lies in
# TREE and is a Windows program: the launchers fail silently, so this is the
# only place a broken tree shows. The install includes this file with TREE
# and STRICT set. With STRICT, a problem fails instead of only warning.

set(_tree_launchers startproduct.exe startsetup.exe)
set(_tree_targets "files/program files/Tervalo/Lumivale 4/Lumivale 4.exe" files/setup.exe)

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

if(NOT TREE)
    message(FATAL_ERROR "usage: cmake -DTREE=folder [-DSTRICT=ON] -P CheckTree.cmake")
endif()
get_filename_component(_tree "${TREE}" ABSOLUTE)
set(_tree_problems 0)
foreach(_tree_launcher _tree_target IN ZIP_LISTS _tree_launchers _tree_targets)
    set(_tree_file "${_tree}/${_tree_target}")
    _tree_examine("${_tree_file}" _tree_problem _tree_processor)
    if(_tree_problem)
        math(EXPR _tree_problems "${_tree_problems} + 1")
        message(NOTICE "${_tree_launcher}: ${_tree_file} ${_tree_problem}")
    else()
        message(STATUS "${_tree_launcher}: ${_tree_file} is a Windows program for ${_tree_processor}")
    endif()
endforeach()
if(STRICT AND _tree_problems)
    message(FATAL_ERROR "${_tree_problems} of the launchers in ${_tree} would start nothing")
endif()
