#pragma once

#include <string>
#include <vector>

// Each subcommand gets the words after its own name and returns the process exit code.
namespace tovrik::cli {

using Words = std::vector<std::string>;

int nmea_decode(const Words& args);   // gps_commands.cpp
int graph_build(const Words& args);   // routing_commands.cpp
int graph_info(const Words& args);
int route(const Words& args);
int region(const Words& args);       // region_commands.cpp
int team(const Words& args);          // data_commands.cpp
int backup(const Words& args);
int supabase(const Words& args);     // supabase_commands.cpp

}  // namespace tovrik::cli
