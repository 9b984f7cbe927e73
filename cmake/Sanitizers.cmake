if(PAVONAR_SANITIZE)
  set(_san -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_compile_options(${_san})
  add_link_options(-fsanitize=address,undefined)
endif()

# libFuzzer builds (clang only): all code gets the fuzzer's coverage instrumentation and the
# sanitizers, so findings in our libraries stop the run; the fuzz targets link libFuzzer
# (fuzz/CMakeLists.txt). PAVONAR_LIBFUZZER is the option's former name.
option(PAVONAR_FUZZ "Build the fuzz targets with libFuzzer and instrument everything for it (clang)" OFF)
if(PAVONAR_LIBFUZZER)
  set(PAVONAR_FUZZ ON)
endif()
if(PAVONAR_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
