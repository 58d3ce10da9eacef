# Peer sessions, the live-session registry and the transport entry through the system Tailscale.
add_library(ferrow_session STATIC
  hub.cpp
  parcels.cpp
  session.cpp
  writer.cpp
)
target_link_libraries(ferrow_session PUBLIC ferrow_base ferrow_text ferrow_settings ferrow_wire)

ferrow_test(session_test unit session_test.cpp hub_test.cpp LIBS ferrow_session)
ferrow_test(session_integration_test integration session_integration_test.cpp LIBS ferrow_session)

# Built from source so that libFuzzer's coverage sees into the session code.
ferrow_fuzz(session_fuzz session_fuzz.cpp hub.cpp parcels.cpp session.cpp writer.cpp
  LIBS ferrow_base ferrow_text ferrow_settings ferrow_wire
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/session_fuzz SECONDS 20 MALLOC_MB 97)
