# The one door to the drivers: opening a table and writing tables by their format.
target_sources(orvanta_engine PRIVATE ${CMAKE_CURRENT_LIST_DIR}/table_opener.cpp)
