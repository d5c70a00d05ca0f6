# Sources of the Paradox driver (reader and writer).
target_sources(orvanta_engine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/collation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/crypt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/db_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/db_patch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mb_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/paradox_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/paradox_writer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/px_build_values.cpp ${CMAKE_CURRENT_LIST_DIR}/px_build_blocks.cpp ${CMAKE_CURRENT_LIST_DIR}/val_writer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/px_editor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/px_index_entries.cpp
  ${CMAKE_CURRENT_LIST_DIR}/px_record_checker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/px_write_plan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/px_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/val_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/values.cpp
  ${CMAKE_CURRENT_LIST_DIR}/x_file.cpp
)
