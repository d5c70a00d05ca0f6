# Sources of the Paradox driver (reader and writer).
target_sources(orvanta_engine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/paradox_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/paradox_writer.cpp
)
