# The ground floor: the error type, field types, values, byte cursor, text codecs, case folding,
# decimal rounding, the CRC and the rule for table names. Imports nothing of the engine above it.
target_sources(orvanta_engine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/case_fold.cpp
  ${CMAKE_CURRENT_LIST_DIR}/crc32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/decimal_round.cpp
  ${CMAKE_CURRENT_LIST_DIR}/engine_error.cpp
  ${CMAKE_CURRENT_LIST_DIR}/table_name.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text_codec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/value.cpp
)
