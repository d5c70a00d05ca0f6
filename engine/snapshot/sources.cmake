# Structure snapshots: a driver whose tables are read from one JSON file and hold no records (the
# JSON written, the JSON read, the snapshot as a database).
target_sources(orvanta_engine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/snapshot_read.cpp
  ${CMAKE_CURRENT_LIST_DIR}/snapshot_source.cpp
  ${CMAKE_CURRENT_LIST_DIR}/snapshot_write.cpp
)
