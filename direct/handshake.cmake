# The pairing handshake, the question queue and the pairing dialogs. Included from this folder's
# CMakeLists.txt after ferrow_direct is defined.
add_library(ferrow_handshake STATIC
  ${CMAKE_CURRENT_LIST_DIR}/handshake.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hello.cpp
  ${CMAKE_CURRENT_LIST_DIR}/question.cpp
)
target_link_libraries(ferrow_handshake PUBLIC ferrow_direct ferrow_base ferrow_settings ferrow_text PkgConfig::RE2 PkgConfig::UTF8PROC)

ferrow_test(direct_handshake_test unit
  ${CMAKE_CURRENT_LIST_DIR}/handshake_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hello_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/question_test.cpp
  LIBS ferrow_handshake)

# Built from source so that libFuzzer's coverage sees into the parser.
ferrow_fuzz(direct_hello_fuzz ${CMAKE_CURRENT_LIST_DIR}/hello_fuzz.cpp ${CMAKE_CURRENT_LIST_DIR}/hello.cpp
  LIBS ferrow_base PkgConfig::RE2 PkgConfig::UTF8PROC CORPUS ${CMAKE_CURRENT_LIST_DIR}/hello_fuzz SECONDS 15 MALLOC_MB 64)
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/dialogs ${CMAKE_CURRENT_BINARY_DIR}/dialogs)
