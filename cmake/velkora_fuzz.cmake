# libFuzzer targets of the readers of outside bytes (VELKORA_FUZZ, clang only). The
# whole build is instrumented, so the readers run under ASan and UBSan as well as the
# harnesses; each target adds only libFuzzer's main at link time.
option(VELKORA_FUZZ "Build the libFuzzer targets (clang only)" OFF)
if(VELKORA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VELKORA_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  add_compile_options(-g -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  add_custom_target(fuzz_all)
endif()

# velkora_fuzz_targets(<module> [DEPS targets...])
# Builds modules/<module>/fuzz/<name>_fuzz.cpp into the target <name>_fuzz and
# fuzz/write_seeds.cpp (seeds written by our own writers, one folder per target) into
# <module>_fuzz_seeds; fuzz/<target>.dict and fuzz/seeds/<target>/ are used when present.
# scripts/fuzz.sh finds them all in <build>/fuzz-targets.txt.
function(velkora_fuzz_targets module)
  if(NOT VELKORA_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "" "DEPS" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR}/fuzz)
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*_fuzz.cpp)
  foreach(src IN LISTS sources)
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    target_link_libraries(${name} PRIVATE velkora_${module} ${F_DEPS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    add_dependencies(fuzz_all ${name})
    set(dict -)
    if(EXISTS ${dir}/${name}.dict)
      set(dict ${dir}/${name}.dict)
    endif()
    set(seeds -)
    if(IS_DIRECTORY ${dir}/seeds/${name})
      set(seeds ${dir}/seeds/${name})
    endif()
    set_property(GLOBAL APPEND_STRING PROPERTY VELKORA_FUZZ_MANIFEST
                 "target\t${name}\t$<TARGET_FILE:${name}>\t${dict}\t${seeds}\n")
  endforeach()
  if(EXISTS ${dir}/write_seeds.cpp)
    add_executable(${module}_fuzz_seeds ${dir}/write_seeds.cpp)
    target_link_libraries(${module}_fuzz_seeds PRIVATE velkora_${module} ${F_DEPS})
    add_dependencies(fuzz_all ${module}_fuzz_seeds)
    set_property(GLOBAL APPEND_STRING PROPERTY VELKORA_FUZZ_MANIFEST
                 "seeds\t${module}_fuzz_seeds\t$<TARGET_FILE:${module}_fuzz_seeds>\t-\t-\n")
  endif()
endfunction()

# Called once after every module: the list scripts/fuzz.sh reads.
function(velkora_write_fuzz_manifest)
  if(VELKORA_FUZZ)
    get_property(manifest GLOBAL PROPERTY VELKORA_FUZZ_MANIFEST)
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz-targets.txt CONTENT "${manifest}")
  endif()
endfunction()
