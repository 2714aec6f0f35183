# cmake/version.cmake: run at every build; writes OUT from IN with the project version and the commit checked out in SRC.
# The file is rewritten only when its text changes, so an unchanged commit rebuilds nothing.
set(ZUP_COMMIT "")
find_program(GIT git)
if(GIT)
  execute_process(COMMAND ${GIT} -C ${SRC} rev-parse --short=12 HEAD
                  OUTPUT_VARIABLE ZUP_COMMIT OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
  if(failed)
    set(ZUP_COMMIT "")
  endif()
endif()
if(ZUP_COMMIT STREQUAL "")
  set(ZUP_VERSION_TEXT "${VERSION}")
else()
  set(ZUP_VERSION_TEXT "${VERSION} (commit ${ZUP_COMMIT})")
endif()
configure_file(${IN} ${OUT} @ONLY)
