# talko_embed(<out.cpp> <namespace> <symbol> FILES <file>...)
# Generates a C++ source holding each file as a byte array plus a table of
# {name, bytes}. Names are the files' paths relative to BASE (or their file names); each
# REPLACE rule OLD=NEW substitutes text in every file.
function(talko_embed out_cpp namespace symbol)
  cmake_parse_arguments(ARG "" "BASE" "FILES;REPLACE" ${ARGN})
  set(args --out ${out_cpp} --namespace ${namespace} --symbol ${symbol})
  if(ARG_BASE)
    list(APPEND args --base ${ARG_BASE})
  endif()
  foreach(rule IN LISTS ARG_REPLACE)
    list(APPEND args --replace ${rule})
  endforeach()
  add_custom_command(
    OUTPUT ${out_cpp}
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/embed_files.py ${args} ${ARG_FILES}
    DEPENDS ${ARG_FILES} ${PROJECT_SOURCE_DIR}/tools/embed_files.py
    COMMENT "Embedding ${symbol}"
    VERBATIM)
endfunction()
