# Flags for the launchers: no C run-time, no C++ run-time, and a PE header
# whose every field is set here rather than left to the linker's defaults.
set(LAUNCHER_COMPILE_OPTIONS
    -Os -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables -fno-unwind-tables
    -fno-stack-protector -mno-stack-arg-probe -fno-ident -fno-threadsafe-statics
    -fomit-frame-pointer
    # Keeps our memset from being compiled into a call to itself.
    -fno-tree-loop-distribute-patterns
    -ffunction-sections -fdata-sections -Wall -Wextra)

# CMake would add gdi32, ole32 and more to every link; the compiler driver
# adds what the test programs need.
set(CMAKE_CXX_STANDARD_LIBRARIES "")

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(LAUNCHER_ENTRY _LauncherEntry)
    # Windows keeps the x86 stack 4-byte aligned only, and nothing here
    # needs more; padding every call to 16 bytes costs a code block.
    list(APPEND LAUNCHER_COMPILE_OPTIONS -mpreferred-stack-boundary=2)
    # The compiler's default is the Pentium Pro, whose conditional moves
    # Windows 95 on a 386 and Windows 2000 on a Pentium do not have.
    list(APPEND LAUNCHER_COMPILE_OPTIONS -march=i386)
else()
    # The x86-64 build serves the tests only; see tests/CMakeLists.txt.
    set(LAUNCHER_ENTRY LauncherEntry)
endif()

find_package(Python3 COMPONENTS Interpreter)
if(NOT Python3_Interpreter_FOUND)
    message(FATAL_ERROR "python3 not found: install python3")
endif()

# What the launchers start, and their icons: the build's settings.
include(${CMAKE_CURRENT_LIST_DIR}/Targets.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/Icons.cmake)
# The settings as cmake's -D arguments, for the builds that follow this one.
set(LAUNCHER_SETTINGS_ARGS)
foreach(setting IN LISTS LAUNCHER_TARGET_SETTINGS ITEMS PRODUCT_EMBLEM SETUP_PICTURE)
    list(APPEND LAUNCHER_SETTINGS_ARGS "-D${setting}=${${setting}}")
endforeach()
# The settings as the release records them (script/release): settings.txt,
# a line each, the pictures by their SHA-256; and tree.txt, empty for the
# default tree, else a name of its own for this one, from those lines.
set(LAUNCHER_TREE_IS_DEFAULT OFF)
if(LAUNCHER_TARGETS_ARE_DEFAULT AND NOT PRODUCT_EMBLEM AND NOT SETUP_PICTURE)
    set(LAUNCHER_TREE_IS_DEFAULT ON)
endif()
set(_settings_record "")
foreach(setting IN LISTS LAUNCHER_TARGET_SETTINGS)
    string(APPEND _settings_record "${setting}: ${${setting}}\n")
endforeach()
string(APPEND _settings_record "${LAUNCHER_PICTURES_RECORD}")
string(SHA256 _settings_tree "${_settings_record}")
string(SUBSTRING "own-${_settings_tree}" 0 12 _settings_tree)
if(LAUNCHER_TREE_IS_DEFAULT)
    set(_settings_tree "")
endif()
file(WRITE ${LAUNCHER_SETTINGS_DIR}/settings.txt "${_settings_record}")
file(WRITE ${LAUNCHER_SETTINGS_DIR}/tree.txt "${_settings_tree}\n")

# add_launcher(NAME OS_VERSION major.minor TSAWARE ON|OFF SOURCES ...)
function(add_launcher name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "OS_VERSION;TSAWARE" "SOURCES")
    string(REPLACE "." ";" version ${arg_OS_VERSION})
    list(GET version 0 major)
    list(GET version 1 minor)
    if(arg_TSAWARE)
        set(tsaware --tsaware)
    else()
        set(tsaware --disable-tsaware)
    endif()
    add_executable(${name} WIN32 ${arg_SOURCES} $<TARGET_OBJECTS:launcher_startup>)
    target_link_libraries(${name} PRIVATE launcher)
    target_compile_options(${name} PRIVATE ${LAUNCHER_COMPILE_OPTIONS})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/dist)
    target_link_options(${name} PRIVATE
        -nostdlib -nostartfiles -s
        LINKER:-e,${LAUNCHER_ENTRY} LINKER:--gc-sections
        LINKER:-T,${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../launcher/launcher.ld
        LINKER:--image-base,0x400000
        LINKER:--disable-dynamicbase LINKER:--disable-nxcompat LINKER:--disable-reloc-section
        LINKER:${tsaware}
        LINKER:--major-os-version,${major} LINKER:--minor-os-version,${minor}
        LINKER:--major-subsystem-version,${major} LINKER:--minor-subsystem-version,${minor}
        LINKER:--no-insert-timestamp
        # What the link took from others (THIRD-PARTY-NOTICES.txt); not
        # beside the launcher, in dist/, which holds what ships.
        LINKER:-Map,${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
    target_link_libraries(${name} PRIVATE kernel32 user32)
    # The resource compiler reports no dependencies on the icons it reads.
    foreach(source IN LISTS arg_SOURCES)
        if(source MATCHES "\\.rc$")
            set_property(SOURCE ${source} APPEND PROPERTY OBJECT_DEPENDS ${LAUNCHER_ICONS})
        endif()
    endforeach()
    run_from_swap(${name})
endfunction()

# run_from_swap(TARGET): marks the program to be run from the page file when
# started from a disc or a share (see run-from-swap). Part of the link, and
# last, so that anything that signs or copies the file takes it marked.
function(run_from_swap name)
    set(mark ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/run-from-swap)
    add_custom_command(TARGET ${name} POST_BUILD
        COMMAND ${Python3_EXECUTABLE} ${mark} $<TARGET_FILE:${name}>
        VERBATIM)
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${mark} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/pe.py)
endfunction()
