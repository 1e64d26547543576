# embed_files(OUTPUT out.cpp NAMESPACE ns SYMBOL name FILES a.png b.png ...)
# Writes a C++ source that defines `const std::span<const EmbeddedFile> ns::name`,
# each entry holding a file's base name and bytes, so nothing is read from disk at run time.
function(embed_files)
  cmake_parse_arguments(ARG "" "OUTPUT;NAMESPACE;SYMBOL;HEADER" "FILES" ${ARGN})
  add_custom_command(
    OUTPUT ${ARG_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${ARG_OUTPUT} -DNAMESPACE=${ARG_NAMESPACE}
            -DSYMBOL=${ARG_SYMBOL} -DHEADER=${ARG_HEADER} "-DFILES=${ARG_FILES}"
            -P ${CMAKE_SOURCE_DIR}/cmake/EmbedFilesScript.cmake
    DEPENDS ${ARG_FILES} ${CMAKE_SOURCE_DIR}/cmake/EmbedFilesScript.cmake
    VERBATIM)
endfunction()
