# Localisation, status line and activity log.
add_library(ferrow_text STATIC
  locale.cpp
  status.cpp
  fileissue.cpp
)
target_link_libraries(ferrow_text PUBLIC ferrow_base ferrow_resources fmt::fmt)

ferrow_test(locale_test unit locale_test.cpp LIBS ferrow_text)
ferrow_test(status_test unit status_test.cpp LIBS ferrow_text)
ferrow_test(fileissue_test unit fileissue_test.cpp LIBS ferrow_text)
# Reads the sources and the translation files of this checkout.
ferrow_test(translations_test unit translations_test.cpp LIBS nlohmann_json::nlohmann_json PkgConfig::UTF8PROC)
if(TARGET translations_test)
  target_compile_definitions(translations_test PRIVATE FERROW_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endif()
