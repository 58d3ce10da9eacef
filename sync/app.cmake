# The desktop app's engine side (capture and apply, history, start-up and main tick) and its
# dialogs. The engine library never sees Qt; the dialogs are built with the view toolkit.
find_package(Qt6 REQUIRED COMPONENTS Widgets Test)
add_library(ferrow_controller STATIC
  capture.cpp
  controller.cpp
  history.cpp
  png.cpp
)
target_link_libraries(ferrow_controller PUBLIC ferrow_session ferrow_handshake ferrow_members ferrow_platform ferrow_settings
  ferrow_text fmt::fmt)

add_library(ferrow_dialogs STATIC dialogs/dialogs.cpp)
target_link_libraries(ferrow_dialogs PUBLIC ferrow_controller ferrow_direct_dialogs ferrow_toolkit ferrow_login)

ferrow_test(sync_png_test unit png_test.cpp LIBS ferrow_controller)
ferrow_test(sync_history_test unit history_test.cpp LIBS ferrow_controller)
ferrow_test(sync_capture_test unit capture_test.cpp LIBS ferrow_controller ferrow_platform_scripted)
ferrow_test(sync_controller_test unit controller_test.cpp LIBS ferrow_controller ferrow_platform_scripted)
ferrow_test(sync_clipboard_pair_test integration clipboard_pair_test.cpp
  LIBS ferrow_controller ferrow_platform_scripted)
ferrow_test(sync_controller_pairing_test integration controller_pairing_test.cpp
  LIBS ferrow_controller ferrow_platform_scripted)
ferrow_test(sync_dialogs_test unit dialogs/dialogs_test.cpp
  LIBS ferrow_dialogs ferrow_dialog_driver ferrow_platform_scripted)
