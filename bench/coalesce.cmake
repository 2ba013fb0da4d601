capsule_bench(NAME coalesce-bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/CoalesceBench.cpp)
