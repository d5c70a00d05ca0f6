# Sources of the dBASE driver (reader and writer).
target_sources(orvanta_engine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/dbase_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dbase_writer.cpp
)
