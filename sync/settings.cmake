#The node record, settings and device rules, the network - tool table.
add_library(ferrow_settings STATIC node.cpp settings.cpp tools.cpp)
    target_link_libraries(ferrow_settings PUBLIC ferrow_base ferrow_text ferrow_resources
                              PkgConfig::RE2 nlohmann_json::nlohmann_json PRIVATE PkgConfig::UTF8PROC)

        ferrow_test(settings_test unit node_test.cpp settings_test.cpp tools_test.cpp LIBS ferrow_settings)
