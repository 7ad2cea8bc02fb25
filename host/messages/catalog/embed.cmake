# Writes a C++ source that holds every catalogue file of DIR (*.tsv).
# Usage: cmake -DDIR=<folder> -DOUT=<file.cpp> -P embed.cmake
file(GLOB files "${DIR}/*.tsv")
list(SORT files)
set(body "")
foreach(f IN LISTS files)
  get_filename_component(name "${f}" NAME)
  file(READ "${f}" content)
  string(FIND "${content}" ")vmcat\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${f} holds the text )vmcat\" and cannot be built in")
  endif()
  string(APPEND body "        {\"${name}\", R\"vmcat(${content})vmcat\"},\n")
endforeach()
set(text "// Generated from host/messages/catalog/*.tsv; do not edit.
#include \"host/messages/catalog/catalog.h\"

namespace host::catalog {

const std::vector<EmbeddedFile>& embedded_files() {
    static const std::vector<EmbeddedFile> files = {
${body}    };
    return files;
}

}  // namespace host::catalog
")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUT}" "${text}")
