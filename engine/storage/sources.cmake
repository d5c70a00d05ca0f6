# Every file the engine opens, reads, writes, renames, locks or lists goes through here: file
# sources, output files, the pager and its journal.
target_sources(orvanta_engine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/file_source.cpp
  ${CMAKE_CURRENT_LIST_DIR}/output_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pager.cpp
)
