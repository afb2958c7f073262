# Optional Authenticode signing of the launchers. When LAUNCHER_SIGN_PKCS12
# names a certificate, the build signs copies into signed/ and the install
# takes those; dist/ keeps the unsigned launchers, so that they stay the
# same bytes from build to build. Without a certificate, signed/ is removed.
set(LAUNCHER_SIGN_PKCS12 "" CACHE FILEPATH
    "PKCS#12 file to sign the launchers with, its password in the environment variable LAUNCHER_SIGN_PASSWORD; empty for unsigned launchers")
set(LAUNCHER_SIGN_TIMESTAMP_URL "" CACHE STRING
    "RFC 3161 time-stamp server for the signatures; empty for none")

# launcher_files(OUT target...): sets OUT to the files to install for the
# targets, signed copies when signing is on.
function(launcher_files out)
    signed_files(files launchers ${ARGN})
    set(${out} ${files} PARENT_SCOPE)
endfunction()

# signed_files(OUT GROUP target...): sets OUT to the targets' files, or,
# when signing is on, to signed copies of them in signed/, which the target
# signed_GROUP makes.
function(signed_files out group)
    set(files)
    if(NOT LAUNCHER_SIGN_PKCS12)
        # Signed copies of an earlier build would pass for current ones.
        file(REMOVE_RECURSE ${CMAKE_BINARY_DIR}/signed)
        foreach(target ${ARGN})
            list(APPEND files $<TARGET_FILE:${target}>)
        endforeach()
        set(${out} ${files} PARENT_SCOPE)
        return()
    endif()
    if(NOT EXISTS "${LAUNCHER_SIGN_PKCS12}")
        message(FATAL_ERROR "LAUNCHER_SIGN_PKCS12: no such file: ${LAUNCHER_SIGN_PKCS12}")
    endif()
    set(sign ${PROJECT_SOURCE_DIR}/script/sign)
    foreach(target ${ARGN})
        set(signed ${CMAKE_BINARY_DIR}/signed/${target}${CMAKE_EXECUTABLE_SUFFIX})
        add_custom_command(OUTPUT ${signed}
            COMMAND ${sign} ${LAUNCHER_SIGN_PKCS12} $<TARGET_FILE:${target}> ${signed}
                    ${LAUNCHER_SIGN_TIMESTAMP_URL}
            DEPENDS ${target} ${LAUNCHER_SIGN_PKCS12} ${sign}
            COMMENT "Signing ${target}"
            VERBATIM)
        list(APPEND files ${signed})
    endforeach()
    add_custom_target(signed_${group} ALL DEPENDS ${files})
    set(${out} ${files} PARENT_SCOPE)
endfunction()
