# The schema as read (TableSchema) and as written (TableDefinition), the one conversion between
# them, and the interface the drivers implement.
target_sources(orvanta_engine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/schema_definition.cpp
  ${CMAKE_CURRENT_LIST_DIR}/table_schema.cpp
  ${CMAKE_CURRENT_LIST_DIR}/table_file.cpp
)
