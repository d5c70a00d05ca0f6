# Above the drivers: configuration and aliases, the session and its databases, tables, edits and
# referential integrity.
target_sources(orvanta_engine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ref_integrity.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/table_edit.cpp
)
