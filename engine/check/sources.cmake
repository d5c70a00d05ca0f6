# Checking a table's files against each other and against its records, reading only.
target_sources(orvanta_engine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/problem_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/paradox_check.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dbase_check.cpp
  ${CMAKE_CURRENT_LIST_DIR}/table_check.cpp
  ${CMAKE_CURRENT_LIST_DIR}/table_repair.cpp
)
