# What each launcher starts, relative to the tree's top folder and written as
# Windows writes it: PRODUCT_TARGET for startproduct, SETUP_TARGET for
# startsetup. Compiled into the launchers, never read at run time; the
# tests, the field test, the bench and the tree check take them from here.
#
# In a project: cache variables, checked; targets.h in the build folder's
# settings/, which every program of the project can include;
# LAUNCHER_TARGETS_CODE, which sets them in a script (the install's); and
# LAUNCHER_TARGETS_ARE_DEFAULT.
# Outside a project (CheckTree.cmake): the same defaults and checks, for
# settings that the caller left undefined.

set(LAUNCHER_TARGET_SETTINGS PRODUCT_TARGET SETUP_TARGET)
# The launchers' own files in the top folder, in the order of the settings.
set(LAUNCHER_FILES startproduct.exe startsetup.exe)
set(_targets_default_PRODUCT_TARGET "files\\program files\\Tervalo\\Lumivale 4\\Lumivale 4.exe")
set(_targets_default_SETUP_TARGET "files\\setup.exe")

# Resolved against a top folder of up to this many characters, backslash
# included, such as C:\Users\...\AppData\Local\Temp\ and a folder in it or a
# download folder, a target must stay within MAX_PATH (260, the terminating
# null included): the launchers, and many programs, cannot start or run
# from a longer path.
set(_targets_top_folder 100)
math(EXPR _targets_longest "260 - 1 - ${_targets_top_folder}")

# The bytes of VALUE, control characters and those past ASCII shown as
# <0x..>, so that the message stays on one line and says what is there.
function(_targets_shown value out)
    string(HEX "${value}" hex)
    string(REGEX MATCHALL ".." bytes "${hex}")
    set(shown "")
    foreach(byte IN LISTS bytes)
        math(EXPR code "0x${byte}")
        if(code LESS 32 OR code GREATER 126)
            string(TOUPPER "${byte}" byte)
            string(APPEND shown "<0x${byte}>")
        else()
            string(ASCII ${code} c)
            string(APPEND shown "${c}")
        endif()
    endforeach()
    set(${out} "${shown}" PARENT_SCOPE)
endfunction()

# Sets OUT to the first rule that PATH breaks, or to "".
function(_targets_fault path out)
    set(fault "")
    _targets_shown("${path}" shown)
    string(LENGTH "${path}" length)
    string(REPLACE "\\" ";" parts "${path}")
    if(path STREQUAL "")
        set(fault "is empty: name the program the launcher starts")
    elseif(path MATCHES "/")
        set(fault "has forward slashes: Windows paths take backslashes")
    elseif(path MATCHES "^[A-Za-z]:")
        set(fault "names a drive: the path must be relative to the tree's top folder")
    elseif(path MATCHES "^\\\\")
        set(fault "is absolute (a leading backslash, or \\\\server): the path must be relative to the tree's top folder")
    elseif(path MATCHES "[<>:\"|?*]")
        set(fault "holds one of <>:\"|?*, which Windows forbids in names")
    # Only now, when no < is left that the value could hold of itself.
    elseif(shown MATCHES "<0x[01]")
        set(fault "holds a control character, which Windows forbids in names")
    elseif(shown MATCHES "<0x")
        set(fault "holds a character outside printable ASCII: the launchers pass the path in the system's ANSI code page, which differs from machine to machine")
    elseif(path MATCHES ";")
        set(fault "holds a ;, which the build takes as a list separator")
    endif()
    foreach(part IN LISTS parts)
        if(fault)
            break()
        endif()
        string(TOUPPER "${part}" upper)
        if(part STREQUAL "")
            set(fault "has an empty name (two backslashes together, or one at the end)")
        elseif(part STREQUAL "." OR part STREQUAL "..")
            set(fault "has a . or .. part: name each folder on the way")
        elseif(part MATCHES "[. ]$")
            set(fault "has a name ending in a dot or a space (\"${part}\"), which Windows drops")
        elseif(upper MATCHES "^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])(\\.|$)")
            set(fault "has a name that Windows reserves for a device (\"${part}\")")
        endif()
    endforeach()
    set(first "")
    if(parts)
        list(GET parts 0 first)
        string(TOLOWER "${first}" first)
    endif()
    list(FIND LAUNCHER_FILES "${first}" launcher)
    if(fault)
    elseif(launcher GREATER_EQUAL 0)
        # The tree cannot hold both, and the demonstration, the tests and the
        # install would put the stand-in in the launcher's place.
        set(fault "names ${first}, a launcher itself, in the top folder: give the program a name of its own")
    elseif(NOT path MATCHES "\\.([Ee][Xx][Ee]|[Cc][Oo][Mm])$")
        set(fault "does not end in .exe or .com: the launchers start programs only")
    elseif(length GREATER _targets_longest)
        set(fault "is ${length} characters long, more than ${_targets_longest}: under a top folder of ${_targets_top_folder} characters it would pass MAX_PATH (260)")
    endif()
    set(${out} "${fault}" PARENT_SCOPE)
endfunction()

# given_value(SETTING OUT): sets OUT to the last value that this run's
# command line gave SETTING (-DSETTING=..., -DSETTING:TYPE=..., -D
# SETTING=...), byte for byte, or to "" where it gave none. CMake drops the
# spaces, tabs and CRs at the end of a -D value, and makes each part of a
# FILEPATH's value between ;s a path of its own; a message about a value
# shows it as it was given. The command line is read where Linux shows it.
function(given_value setting out)
    set(${out} "" PARENT_SCOPE)
    if(NOT EXISTS /proc/self/cmdline)
        return()
    endif()
    set(line /proc/self/cmdline)
    file(READ ${line} hex HEX)
    string(REGEX MATCHALL ".." bytes "${hex}")
    set(start 0)
    set(at 0)
    set(next OFF)
    foreach(byte IN LISTS bytes)
        if(byte STREQUAL "00")
            math(EXPR length "${at} - ${start}")
            set(argument "")
            if(length)
                file(READ ${line} argument OFFSET ${start} LIMIT ${length})
            endif()
            if(argument STREQUAL "-D")
                set(next ON)
            else()
                if(NOT next)
                    string(REGEX REPLACE "^-D" "" argument "${argument}")
                endif()
                if(argument MATCHES "^${setting}(:[^=]*)?=")
                    string(LENGTH "${CMAKE_MATCH_0}" name)
                    string(SUBSTRING "${argument}" ${name} -1 value)
                    set(${out} "${value}" PARENT_SCOPE)
                endif()
                set(next OFF)
            endif()
            math(EXPR start "${at} + 1")
        endif()
        math(EXPR at "${at} + 1")
    endforeach()
endfunction()

# Sets OUT to SETTING's value, or to the one the command line gave where
# CMake dropped a space, a tab or a CR from its end: a name that ends so is
# one that Windows would change.
function(_targets_given setting out)
    set(${out} "${${setting}}" PARENT_SCOPE)
    given_value(${setting} given)
    string(REGEX REPLACE "[\r\t ]+$" "" trimmed "${given}")
    if(NOT given STREQUAL trimmed AND trimmed STREQUAL ${setting})
        set(${out} "${given}" PARENT_SCOPE)
    endif()
endfunction()

# Stops the configure at a refused setting. Its launchers in dist/ go
# first: they are an earlier build's, which nothing may take for this one.
# Not where a script (CheckTree.cmake) includes this file, whose binary
# folder is wherever it was started.
function(refuse_setting)
    if(NOT CMAKE_SCRIPT_MODE_FILE)
        file(REMOVE ${CMAKE_BINARY_DIR}/dist/startproduct.exe ${CMAKE_BINARY_DIR}/dist/startsetup.exe)
    endif()
    # Argument by argument: a list of them would lose a ; of the value.
    set(text "")
    math(EXPR last "${ARGC} - 1")
    foreach(i RANGE ${last})
        string(APPEND text "${ARGV${i}}")
    endforeach()
    message(FATAL_ERROR "${text}")
endfunction()

# check_target_path(SETTING): stops with one line that names SETTING's value
# and the rule it breaks. CMake wraps a message at 80 columns unless it
# starts with a space.
function(check_target_path setting)
    _targets_given(${setting} value)
    _targets_fault("${value}" fault)
    if(fault)
        _targets_shown("${value}" shown)
        refuse_setting(" ${setting} \"${shown}\" ${fault}")
    endif()
endfunction()

# Stops when INNER's target lies under the file that OUTER's names, whatever
# the letter case, since a tree cannot hold both.
function(_targets_under inner outer)
    string(TOLOWER "${${inner}}\\" inner_path)
    string(TOLOWER "${${outer}}\\" outer_path)
    string(FIND "${inner_path}" "${outer_path}" at)
    if(at EQUAL 0 AND NOT inner_path STREQUAL outer_path)
        refuse_setting(" ${inner} \"${${inner}}\" lies under ${outer} \"${${outer}}\", a program: "
            "a tree cannot hold both")
    endif()
endfunction()

function(check_targets_apart)
    _targets_under(SETUP_TARGET PRODUCT_TARGET)
    _targets_under(PRODUCT_TARGET SETUP_TARGET)
endfunction()

if(NOT PROJECT_NAME)
    foreach(_setting IN LISTS LAUNCHER_TARGET_SETTINGS)
        if(NOT DEFINED ${_setting})
            set(${_setting} "${_targets_default_${_setting}}")
        endif()
        check_target_path(${_setting})
    endforeach()
    check_targets_apart()
    return()
endif()

set(PRODUCT_TARGET "${_targets_default_PRODUCT_TARGET}" CACHE STRING
    "What startproduct starts, relative to the tree's top folder, with backslashes")
set(SETUP_TARGET "${_targets_default_SETUP_TARGET}" CACHE STRING
    "What startsetup starts, relative to the tree's top folder, with backslashes")
set(LAUNCHER_SETTINGS_DIR ${CMAKE_BINARY_DIR}/settings)
set(_targets_header "// Made by the build from its settings (cmake/Targets.cmake).\n#pragma once\n")
set(LAUNCHER_TARGETS_CODE "")
set(LAUNCHER_TARGETS_ARE_DEFAULT ON)
foreach(_setting IN LISTS LAUNCHER_TARGET_SETTINGS)
    check_target_path(${_setting})
    if(NOT ${_setting} STREQUAL _targets_default_${_setting})
        set(LAUNCHER_TARGETS_ARE_DEFAULT OFF)
    endif()
    # A target holds no quote, so that a backslash is all there is to escape
    # in C; in CMake, a $ too.
    string(REPLACE "\\" "\\\\" _literal "${${_setting}}")
    string(APPEND _targets_header "#define ${_setting} \"${_literal}\"\n")
    string(REPLACE "$" "\\$" _literal "${_literal}")
    string(APPEND LAUNCHER_TARGETS_CODE "set(${_setting} \"${_literal}\")\n")
endforeach()
check_targets_apart()
# Rewritten only when it changes, so that a new configure rebuilds nothing.
file(WRITE ${LAUNCHER_SETTINGS_DIR}/targets.h.new "${_targets_header}")
file(COPY_FILE ${LAUNCHER_SETTINGS_DIR}/targets.h.new ${LAUNCHER_SETTINGS_DIR}/targets.h ONLY_IF_DIFFERENT)
file(REMOVE ${LAUNCHER_SETTINGS_DIR}/targets.h.new)
# Every program of the project may name a target: common/deliverables.h.
include_directories(${LAUNCHER_SETTINGS_DIR})
