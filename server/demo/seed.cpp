/*
 * Fills a new team with demo data. It first checks that the team is absent and that the schema is
 * at least version 2. It then creates the team and inserts its depot, drivers, trucks, services,
 * customers with their waypoints, and routes with their published stops. Every row goes through
 * one generic INSERT helper, and ids are generated up front so later rows can point at earlier
 * ones. The street table supplies thirty stops, ten per route.
 */
#include "server/demo/seed.h"

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

#include "server/auth/team_admin.h"
#include "server/auth/verifier.h"
#include "server/db/migrations.h"
#include "server/demo/monaco.h"

namespace tovrik::server::demo {

namespace {

using db::SqlValue;
using nlohmann::json;

// Builds an INSERT whose column list and ? placeholders follow the row's order, then binds the
// values in that same order. Table and column names are pasted into the SQL text, so they must be
// literals from this file; only values travel as bound parameters.
void insert(db::Connection& conn, const std::string& table, const std::vector<std::pair<std::string, SqlValue>>& row) {
  std::string cols, marks;
  std::vector<SqlValue> values;
  for (const auto& [c, v] : row) {
    cols += (cols.empty() ? "" : ", ") + c;
    marks += marks.empty() ? "?" : ", ?";
    values.push_back(v);
  }
  db::Statement s(conn.handle(), "INSERT INTO " + table + " (" + cols + ") VALUES (" + marks + ")");
  s.bind_all(values);
  s.step();
}

// Keeps what the route pass needs from each customer: its generated ids, name, address, point and
// whether its recycling is every other week.
struct Stop {
  std::string waypoint_id, customer_id, customer_name, address;
  double lat, lon;
  bool recycling_biweekly;
};

}  // namespace

bool seed_demo(db::Connection& conn, const std::string& password) {
  // An existing demo team means an earlier start already seeded, so nothing is redone.
  if (auth::find_team(conn, kDemoLogin)) return false;
  if (db::schema_version(conn) < 2) {
    spdlog::warn("demo data needs the current schema; not seeded");
    return false;
  }
  const std::string team = auth::add_team(conn, kDemoLogin, "Demo Collections", password).id;
  const std::string home_address = "Quai Antoine 1er, 98000 Monaco";
  const double home_lat = 43.7330219, home_lon = 7.4251026;
  insert(conn, "map_home_settings", {{"team_id", team}, {"name", "Depot"}, {"address", home_address},
                                     {"lat", home_lat}, {"lon", home_lon}, {"notes", ""}});

  const std::string driver1 = db::random_uuid(), driver2 = db::random_uuid();
  // Only the first driver gets a PIN, stored as a verifier of "1234" behind a "pin4$" prefix; the
  // second driver's row leaves the pin column out.
  insert(conn, "map_users", {{"id", driver1}, {"team_id", team}, {"name", "Ana Rossi"}, {"role", "driver"},
                             {"phone", "+377 93 00 00 01"}, {"pin", "pin4$" + auth::make_verifier("1234")}});
  insert(conn, "map_users", {{"id", driver2}, {"team_id", team}, {"name", "Luc Martin"}, {"role", "driver"},
                             {"phone", "+377 93 00 00 02"}});
  const std::string truck1 = db::random_uuid(), truck2 = db::random_uuid();
  insert(conn, "map_trucks", {{"id", truck1}, {"team_id", team}, {"name", "Truck 1"}, {"identifier", "T1"},
                              {"make", "Renault"}, {"model", "D Wide"}, {"year", "2021"}});
  insert(conn, "map_trucks", {{"id", truck2}, {"team_id", team}, {"name", "Truck 2"}, {"identifier", "T2"},
                              {"make", "Mercedes"}, {"model", "Econic"}, {"year", "2019"}});
  // Every driver is linked to every truck: two drivers by two trucks gives four rows.
  for (const auto& d : {driver1, driver2}) {
    for (const auto& t : {truck1, truck2}) {
      insert(conn, "map_driver_trucks", {{"team_id", team}, {"driver_id", d}, {"truck_id", t}});
    }
  }

  const std::string garbage = db::random_uuid(), recycling = db::random_uuid();
  insert(conn, "map_services", {{"id", garbage}, {"team_id", team}, {"name", "Garbage"}, {"color", "#3b82f6"}});
  insert(conn, "map_services", {{"id", recycling}, {"team_id", team}, {"name", "Recycling"}, {"color", "#22c55e"}});

  static const char* surnames[] = {"Bianchi", "Lefebvre", "Grimaldi", "Moreau", "Ferrari", "Dubois",
                                   "Romano", "Laurent", "Costa", "Girard"};
  static const char* given[] = {"Claire", "Marco", "Sophie", "Paolo", "Julien"};
  std::vector<Stop> stops;
  const auto& streets = monaco_streets();
  for (size_t i = 0; i < 30 && i < streets.size(); ++i) {
    const auto& s = streets[i];
    Stop stop;
    stop.customer_id = db::random_uuid();
    stop.waypoint_id = db::random_uuid();
    // Five given names against ten surnames repeat every ten stops: stops 0 and 10 are both
    // "Claire Bianchi", and stop 7 is "Sophie Laurent".
    stop.customer_name = std::string(given[i % 5]) + " " + surnames[i % 10];
    stop.address = std::to_string(s.house_number) + " " + s.street + ", 98000 Monaco";
    stop.lat = s.lat;
    stop.lon = s.lon;
    // Even-numbered stops get biweekly recycling, which also gives their recycling row a cadence
    // anchor date; odd stops get weekly recycling and a null anchor.
    stop.recycling_biweekly = i % 2 == 0;
    insert(conn, "map_customers", {{"id", stop.customer_id}, {"team_id", team}, {"name", stop.customer_name},
                                   {"phone", ""}, {"email", ""}, {"notes", ""}});
    insert(conn, "map_waypoints", {{"id", stop.waypoint_id}, {"team_id", team}, {"customer_id", stop.customer_id},
                                   {"label", std::string(s.street)}, {"address", stop.address},
                                   {"lat", stop.lat}, {"lon", stop.lon}});
    insert(conn, "map_waypoint_services", {{"team_id", team}, {"waypoint_id", stop.waypoint_id}, {"service_id", garbage},
                                           {"frequency", "weekly"}, {"cart_count", int64_t{1}},
                                           {"gallons_per_cart", int64_t{95}}});
    insert(conn, "map_waypoint_services",
           {{"team_id", team}, {"waypoint_id", stop.waypoint_id}, {"service_id", recycling},
            {"frequency", stop.recycling_biweekly ? "biweekly" : "weekly"}, {"cart_count", int64_t{1}},
            {"gallons_per_cart", int64_t{60}},
            {"cadence_anchor_date", stop.recycling_biweekly ? SqlValue("2026-01-05") : SqlValue(nullptr)}});
    stops.push_back(stop);
  }

  // Route 1 (Monte-Carlo) runs Mon and Thu and route 2 (Condamine) Tue and Fri; route 3 has an
  // empty weekday list. Each list is stored as JSON text.
  const json weekdays[] = {json::array({"Mon", "Thu"}), json::array({"Tue", "Fri"}), json::array()};
  for (int route = 1; route <= 3; ++route) {
    const std::string name = route == 3 ? "Route 3" : (route == 1 ? "Monte-Carlo" : "Condamine");
    insert(conn, "map_routes", {{"team_id", team}, {"route_number", int64_t{route}}, {"name", name}, {"caption", name},
                                {"notes", ""}, {"is_active", int64_t{1}}, {"weekdays", weekdays[route - 1].dump()}});
    // Route 2 goes to the second driver at position 1; routes 1 and 3 go to the first driver at
    // positions 1 and 3.
    insert(conn, "map_driver_routes", {{"team_id", team}, {"driver_id", route == 2 ? driver2 : driver1},
                                       {"route_number", int64_t{route}}, {"position", int64_t{route == 2 ? 1 : route}}});
    // Each published route starts with the depot at sort order 0, marked as home.
    insert(conn, "map_published_waypoints",
           {{"team_id", team}, {"route_number", int64_t{route}}, {"address", home_address}, {"lat", home_lat},
            {"lon", home_lon}, {"sort_order", int64_t{0}}, {"nickname", "Depot"}, {"is_home", int64_t{1}}});
    int order = 0;
    // Route r takes stops (r-1)*10 through r*10-1, so route 3 takes stops 20 to 29.
    for (size_t i = static_cast<size_t>(route - 1) * 10; i < static_cast<size_t>(route) * 10; ++i) {
      const Stop& s = stops[i];
      insert(conn, "map_route_waypoints", {{"team_id", team}, {"route_number", int64_t{route}},
                                           {"waypoint_id", s.waypoint_id}, {"sort_order", int64_t{order}}});
      // Incremented between the two inserts, so a stop's route-waypoint row is 0-based while its
      // published row is 1-based behind the depot at 0. The fifth stop gets 4 and 5.
      ++order;
      const json names = {"Garbage 1x95gal weekly",
                          std::string("Recycling 1x60gal ") + (s.recycling_biweekly ? "biweekly" : "weekly")};
      // The nickname is the text between the first space and the first comma. "2 Avenue Albert II,
      // 98000 Monaco" has them at 1 and 18, giving substr(2, 16), which is "Avenue Albert II". The
      // published row's frequency, cart count and gallons are the garbage service's figures.
      insert(conn, "map_published_waypoints",
             {{"team_id", team}, {"route_number", int64_t{route}}, {"waypoint_id", s.waypoint_id},
              {"customer_id", s.customer_id}, {"address", s.address}, {"lat", s.lat}, {"lon", s.lon},
              {"sort_order", int64_t{order}}, {"nickname", s.address.substr(s.address.find(' ') + 1, s.address.find(',') - s.address.find(' ') - 1)},
              {"is_home", int64_t{0}}, {"customer_name", s.customer_name}, {"service_names", names.dump()},
              {"service_colors", json::array({"#3b82f6", "#22c55e"}).dump()}, {"frequency", "weekly"},
              {"cart_count", int64_t{1}}, {"gallons_per_cart", int64_t{95}}});
    }
  }
  return true;
}

}  // namespace tovrik::server::demo
