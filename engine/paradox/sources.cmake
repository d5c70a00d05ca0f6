target_sources(orvanta_engine PRIVATE ${CMAKE_CURRENT_LIST_DIR}/paradox_table.cpp)
