# The launchers' icons. PRODUCT_EMBLEM and SETUP_PICTURE name a
# distributor's pictures, from which art/emblem.py makes each launcher's
# icons in the form of the repository's own, which serve where a setting is
# empty. Either way the icons the build takes lie in the build folder's
# icons/, under the names that the .rc files give them, and the include
# path has the resource compiler find them there first: always the same
# folder and names, so that a changed picture or setting rebuilds what it
# changes and nothing else (LAUNCHER_ICONS, which add_launcher's .rc files
# depend on).
set(PRODUCT_EMBLEM "" CACHE FILEPATH
    "Square PNG of 256x256 pixels or more, or a folder of 256.png and any of 48.png, 32.png, 24.png and 16.png, for startproduct's icons; empty for the default")
set(SETUP_PICTURE "" CACHE FILEPATH
    "Square PNG of 32x32 pixels or more, or a folder that holds 32.png, for startsetup's icon; empty for the default")

get_filename_component(_icons_top ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
set(_icons_dir ${CMAKE_BINARY_DIR}/icons)

function(_icons_has_pillow result python)
    execute_process(COMMAND ${python} -c "import PIL" RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
    if(status)
        set(${result} FALSE PARENT_SCOPE)
    endif()
endfunction()

# find_pillow_python(NEEDER): sets LAUNCHER_PILLOW_PYTHON to a Python 3 with
# Pillow, or stops, naming NEEDER as what needs it. The first Python on the
# PATH may lack it, as a version manager's does.
function(find_pillow_python needer)
    find_program(LAUNCHER_PILLOW_PYTHON NAMES python3 python VALIDATOR _icons_has_pillow)
    if(NOT LAUNCHER_PILLOW_PYTHON)
        message(FATAL_ERROR " ${needer} needs Python 3 with Pillow: install python3-pil")
    endif()
endfunction()

# A relative path is the current folder's, as CMake reads a FILEPATH given
# untyped by -D; typed, it comes in as it is, and is made so here. The cache
# then keeps it absolute, for the runs of CMake that the build starts from
# its own folder.
function(_icons_absolute setting)
    if(IS_ABSOLUTE "${${setting}}")
        return()
    endif()
    execute_process(COMMAND pwd OUTPUT_VARIABLE here OUTPUT_STRIP_TRAILING_WHITESPACE)
    get_filename_component(path "${${setting}}" ABSOLUTE BASE_DIR "${here}")
    get_property(help CACHE ${setting} PROPERTY HELPSTRING)
    set(${setting} "${path}" CACHE FILEPATH "${help}" FORCE)
endfunction()

# Writes into FOLDER the icons of LAUNCHER (startproduct or startsetup), of
# KIND (product or setup), made from SETTING's pictures or copied from the
# repository, and appends to LAUNCHER_PICTURES_RECORD a line for each picture
# taken: "SETTING: sha256 HEX NAME", NAME from the folder that the setting's
# file or folder lies in; or "SETTING: default".
function(_icons_make folder launcher kind setting)
    if(NOT ${setting})
        file(GLOB own ${_icons_top}/${launcher}/*.ico)
        file(COPY ${own} DESTINATION ${folder})
        set(LAUNCHER_PICTURES_RECORD "${LAUNCHER_PICTURES_RECORD}${setting}: default\n" PARENT_SCOPE)
        return()
    endif()
    string(FIND "${${setting}}" ";" separator)
    if(separator GREATER_EQUAL 0)
        given_value(${setting} given)
        string(FIND "${given}" ";" separator)
        if(separator LESS 0)
            set(given "${${setting}}")
        endif()
        refuse_setting(" ${setting} \"${given}\" holds a ;, which the build takes as a list separator: "
            "rename the file or folder")
    endif()
    _icons_absolute(${setting})
    find_pillow_python(${setting})
    execute_process(
        # -B: nothing written into the source tree.
        COMMAND ${LAUNCHER_PILLOW_PYTHON} -B ${_icons_top}/art/emblem.py ${kind} "${${setting}}" ${folder}
        RESULT_VARIABLE status OUTPUT_VARIABLE read ERROR_VARIABLE why ERROR_STRIP_TRAILING_WHITESPACE)
    if(status)
        refuse_setting(" ${setting} \"${${setting}}\" ${why}")
    endif()
    # A folder, so that a picture added to it or taken away counts.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${${setting}}")
    get_filename_component(base "${${setting}}/.." ABSOLUTE)
    string(REGEX REPLACE "\n$" "" read "${read}")
    string(REPLACE "\n" ";" read "${read}")
    set(record "${LAUNCHER_PICTURES_RECORD}")
    foreach(line IN LISTS read)
        string(SUBSTRING "${line}" 0 64 digest)
        string(SUBSTRING "${line}" 65 -1 file)
        file(RELATIVE_PATH name "${base}" "${file}")
        string(APPEND record "${setting}: sha256 ${digest} ${name}\n")
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
    endforeach()
    set(LAUNCHER_PICTURES_RECORD "${record}" PARENT_SCOPE)
endfunction()

# The icons are made afresh beside icons/, then copied in where they differ.
file(REMOVE_RECURSE ${_icons_dir}.new)
file(MAKE_DIRECTORY ${_icons_dir}.new ${_icons_dir})
set(LAUNCHER_PICTURES_RECORD "")
_icons_make(${_icons_dir}.new startproduct product PRODUCT_EMBLEM)
_icons_make(${_icons_dir}.new startsetup setup SETUP_PICTURE)
file(GLOB _icons_made RELATIVE ${_icons_dir}.new ${_icons_dir}.new/*)
file(GLOB _icons_kept RELATIVE ${_icons_dir} ${_icons_dir}/*)
foreach(_icon IN LISTS _icons_kept)
    if(NOT _icon IN_LIST _icons_made)
        file(REMOVE ${_icons_dir}/${_icon})
    endif()
endforeach()
set(LAUNCHER_ICONS)
foreach(_icon IN LISTS _icons_made)
    file(COPY_FILE ${_icons_dir}.new/${_icon} ${_icons_dir}/${_icon} ONLY_IF_DIFFERENT)
    list(APPEND LAUNCHER_ICONS ${_icons_dir}/${_icon})
endforeach()
file(REMOVE_RECURSE ${_icons_dir}.new)
file(GLOB _icons_sources ${_icons_top}/art/*.py ${_icons_top}/startproduct/*.ico ${_icons_top}/startsetup/*.ico)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_icons_sources})
include_directories(BEFORE ${_icons_dir})
