# Localisation, status line and activity log.
add_library(ferrow_text STATIC
  locale.cpp
)
target_link_libraries(ferrow_text PUBLIC ferrow_base ferrow_resources fmt::fmt)
