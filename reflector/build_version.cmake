# Writes OUTPUT from INPUT with TARNWELL_BUILD set to the `git describe` of SOURCE_DIR, or to
# FALLBACK (the package version) when that is no repository or git is not there. Run at every
# build; the file changes, and so rebuilds, only when the description did.
if(NOT TARNWELL_BUILD)
    execute_process(
        COMMAND git describe --tags --always --dirty
        WORKING_DIRECTORY ${SOURCE_DIR}
        OUTPUT_VARIABLE TARNWELL_BUILD
        OUTPUT_STRIP_TRAILING_WHITESPACE
        ERROR_QUIET
        RESULT_VARIABLE described)
    if(NOT described EQUAL 0 OR NOT TARNWELL_BUILD)
        set(TARNWELL_BUILD ${FALLBACK})
    endif()
endif()
configure_file(${INPUT} ${OUTPUT} @ONLY)
