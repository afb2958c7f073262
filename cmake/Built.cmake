# cmake -DBUILD=folder -P Built.cmake
#
# Stops, saying to build again, unless BUILD holds what its last build made
# of the sources and settings as they stand: the install and the release
# take nothing else. BUILD's launchers.txt, which names what they take, is
# removed by each configure and written by the build once the launchers and
# the field-test folder are made, so that a configure that stopped at a
# setting, or one not yet built, leaves none. Where Ninja builds, it must
# also have nothing left to do for launchers.txt: a build that stopped at a
# compile leaves the files of an earlier one, and launchers.txt with them.
# The install includes this file with BUILD set.

function(_built_refuse why)
    message(FATAL_ERROR " ${why}, so that the launchers there may be those of an earlier build: build again "
        "(script/build, or cmake --build), then install or release")
endfunction()

if(NOT BUILD)
    message(FATAL_ERROR "usage: cmake -DBUILD=folder -P Built.cmake")
endif()
if(NOT EXISTS "${BUILD}/launchers.txt")
    _built_refuse("${BUILD}/launchers.txt is missing: the last configure there stopped, or was not built")
endif()
file(STRINGS "${BUILD}/CMakeCache.txt" _built_generator REGEX "^CMAKE_GENERATOR:INTERNAL=")
file(STRINGS "${BUILD}/CMakeCache.txt" _built_make REGEX "^CMAKE_MAKE_PROGRAM:FILEPATH=")
if(_built_generator STREQUAL "CMAKE_GENERATOR:INTERNAL=Ninja")
    string(REGEX REPLACE "^[^=]*=" "" _built_make "${_built_make}")
    execute_process(COMMAND "${_built_make}" -C "${BUILD}" -n launchers.txt
        RESULT_VARIABLE _built_status OUTPUT_VARIABLE _built_out ERROR_VARIABLE _built_out)
    if(_built_status OR NOT _built_out MATCHES "no work to do")
        _built_refuse("${BUILD} has work left to do for its launchers: its last build stopped, or a source changed")
    endif()
endif()
