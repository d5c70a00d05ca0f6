# Sources of the dBASE driver (reader and writer).
target_sources(orvanta_engine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/dbase_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/expression.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tag_key.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dbf_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dbf_patch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dbt_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mdx_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/properties.cpp
  ${CMAKE_CURRENT_LIST_DIR}/values.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dbase_writer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mdx_writer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mdx_tree.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dbase_edit.cpp
)
