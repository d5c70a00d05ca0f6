# Make B like A: the plan of one table (its types and refusals, value conversion, the pass over
# its records, the plans of its links), the write, the backups, and the one sync run that the
# window and orvanta-cli both make.
target_sources(orvanta_engine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/backups.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dbase_links.cpp
  ${CMAKE_CURRENT_LIST_DIR}/link_tables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/paradox_links.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plan_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/record_checks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sync_links.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sync_run.cpp
  ${CMAKE_CURRENT_LIST_DIR}/table_apply.cpp
  ${CMAKE_CURRENT_LIST_DIR}/table_plan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/value_convert.cpp
)
