# Every object of the fuzz build carries the coverage that steers libFuzzer and the checks of
# AddressSanitizer and UndefinedBehaviorSanitizer; any undefined behaviour stops the run.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "The fuzz build needs clang (make fuzz chooses it)")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)

# libstdc++ 12 offers std::expected only to compilers that announce C++20 concepts in full.
# clang 16 implements the part it relies on (conditionally trivial special members) but still
# announces the older value, so the fuzz build announces it for clang.
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-D__cpp_concepts=202002L> -Wno-macro-redefined)
