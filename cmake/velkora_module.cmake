# velkora_module(<name> [DEPS targets...] [TEST_DEPS targets...] [FAILED_ALLOCATION_TESTS patterns...])
# Builds modules/<name>/src/*.cpp into velkora_<name> (alias velkora::<name>) and
# modules/<name>/tests/*.cpp into one GoogleTest executable labelled <name>. Tests
# matching FAILED_ALLOCATION_TESTS (GoogleTest filter patterns) make allocations fail
# on purpose; under the sanitizers they run with allocator_may_return_null=1.
function(velkora_module name)
  cmake_parse_arguments(M "" "" "DEPS;TEST_DEPS;FAILED_ALLOCATION_TESTS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  if(srcs)
    add_library(velkora_${name} STATIC ${srcs})
    target_include_directories(velkora_${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                               PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(velkora_${name} PUBLIC ${M_DEPS})
  else()
    add_library(velkora_${name} INTERFACE)
    target_include_directories(velkora_${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(velkora_${name} INTERFACE ${M_DEPS})
  endif()
  add_library(velkora::${name} ALIAS velkora_${name})

  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(tests AND BUILD_TESTING)
    add_executable(velkora_${name}_tests ${tests})
    target_include_directories(velkora_${name}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    target_link_libraries(velkora_${name}_tests PRIVATE velkora_${name} ${M_TEST_DEPS}
                          GTest::gmock GTest::gtest_main)
    target_compile_definitions(velkora_${name}_tests PRIVATE
      VELKORA_SOURCE_DIR="${CMAKE_SOURCE_DIR}" VELKORA_BINARY_DIR="${CMAKE_BINARY_DIR}")
    if(M_FAILED_ALLOCATION_TESTS)
      list(JOIN M_FAILED_ALLOCATION_TESTS ":" failing)
      gtest_discover_tests(velkora_${name}_tests TEST_FILTER "-${failing}" PROPERTIES LABELS ${name}
                           DISCOVERY_TIMEOUT 120)
      gtest_discover_tests(velkora_${name}_tests TEST_FILTER "${failing}" PROPERTIES LABELS ${name}
                           TEST_LIST velkora_${name}_failed_allocation_tests DISCOVERY_TIMEOUT 120)
      # Read by CTest after the discovered tests: a value with ';' cannot pass through PROPERTIES.
      set(script ${CMAKE_CURRENT_BINARY_DIR}/failed_allocation_tests.cmake)
      file(WRITE ${script} "if(velkora_${name}_failed_allocation_tests)
  set_tests_properties(\${velkora_${name}_failed_allocation_tests} PROPERTIES ENVIRONMENT_MODIFICATION
    \"ASAN_OPTIONS=string_append::allocator_may_return_null=1;TSAN_OPTIONS=string_append::allocator_may_return_null=1\")
endif()
")
      set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
    else()
      gtest_discover_tests(velkora_${name}_tests PROPERTIES LABELS ${name} DISCOVERY_TIMEOUT 120)
    endif()
  endif()
endfunction()
