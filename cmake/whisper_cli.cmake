# whisper.cpp's own command-line tool, built from the vendored source against the same library
# the program uses, for the tests and benchmarks that compare our driver with it. Not shipped.
set(whisper_examples ${SORVANE_THIRD_PARTY}/whisper.cpp/examples)
add_executable(whisper-cli EXCLUDE_FROM_ALL
  ${whisper_examples}/cli/cli.cpp ${whisper_examples}/common.cpp ${whisper_examples}/common-ggml.cpp
  ${whisper_examples}/common-whisper.cpp ${whisper_examples}/grammar-parser.cpp)
target_include_directories(whisper-cli PRIVATE ${whisper_examples})
target_compile_features(whisper-cli PRIVATE cxx_std_17)
target_link_libraries(whisper-cli PRIVATE whisper Threads::Threads ${CMAKE_DL_LIBS})
