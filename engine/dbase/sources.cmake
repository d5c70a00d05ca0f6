target_sources(orvanta_engine PRIVATE ${CMAKE_CURRENT_LIST_DIR}/dbase_table.cpp)
