#pragma once
// The environment of a "--session" run: nothing from outside may configure the node.
namespace ferrow::bridge {

// Removes every variable that configuresNode names, under its name as found.
void cleanEnvironment();

}  // namespace ferrow::bridge
