# Make B like A: the one sync run that the window and orvanta-cli both make.
target_sources(orvanta_engine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/sync_run.cpp
)
