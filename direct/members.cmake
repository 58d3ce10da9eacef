# Member hints from the VPN tools, read through the FerrowNetwork helper.
add_library(ferrow_members STATIC members.cpp)
target_link_libraries(ferrow_members PUBLIC ferrow_direct ferrow_base nlohmann_json::nlohmann_json)

ferrow_test(direct_members_test unit members_test.cpp LIBS ferrow_members)
