/*
 * Holds a fixed table of demo streets, each with a house number and a latitude/longitude pair, and
 * hands it out by const reference. The demo seeder reads it in order to build its customers and
 * routes.
 */
#include "server/demo/monaco.h"

namespace tovrik::server::demo {

// Street names and a point on each, from the OpenStreetMap extract of Monaco
// (data (c) OpenStreetMap contributors, ODbL 1.0).
const std::vector<DemoStreet>& monaco_streets() {
  // A function-local static, built on the first call and kept for the program's life, so the
  // returned reference stays valid. The seeder takes the first thirty entries in order and gives
  // ten to each route, so moving an entry moves its customer to another route. An entry becomes an
  // address such as "2 Avenue Albert II, 98000 Monaco".
  static const std::vector<DemoStreet> streets = {
    {"Avenue Albert II", 2, 43.7298277, 7.4168538},
    {"Avenue Camille Blanc", 9, 43.7418521, 7.4245895},
    {"Avenue Henri Dunant", 16, 43.7386159, 7.4255911},
    {"Avenue John F. Kennedy", 23, 43.7368635, 7.4219111},
    {"Avenue Pasteur", 30, 43.7311052, 7.4146148},
    {"Avenue Prince Pierre", 37, 43.7327118, 7.4180465},
    {"Avenue Princesse Alice", 4, 43.7391201, 7.4257532},
    {"Avenue Princesse Grace", 11, 43.7439161, 7.4311702},
    {"Avenue Saint-Charles", 18, 43.7420234, 7.4268924},
    {"Avenue Saint-Laurent", 25, 43.7433050, 7.4279208},
    {"Avenue Saint-Martin", 32, 43.7313455, 7.4260553},
    {"Avenue Saint-Michel", 39, 43.7407808, 7.4228584},
    {"Avenue d'Ostende", 6, 43.7373297, 7.4239253},
    {"Avenue de Fontvieille", 13, 43.7314269, 7.4166815},
    {"Avenue de Grande-Bretagne", 20, 43.7424215, 7.4285563},
    {"Avenue de La Quarantaine", 27, 43.7321502, 7.4224665},
    {"Avenue de Monte-Carlo", 34, 43.7379128, 7.4269121},
    {"Avenue de Roqueville", 41, 43.7399882, 7.4216360},
    {"Avenue de l'Annonciade", 8, 43.7471925, 7.4312712},
    {"Avenue de l'Hermitage", 15, 43.7381781, 7.4254630},
    {"Avenue de la Costa", 22, 43.7374476, 7.4239888},
    {"Avenue de la Madone", 29, 43.7406983, 7.4269220},
    {"Avenue de la Porte Neuve", 36, 43.7323142, 7.4194488},
    {"Avenue des Beaux-Arts", 3, 43.7394178, 7.4269356},
    {"Avenue des Castelans", 10, 43.7285763, 7.4159759},
    {"Avenue des Citronniers", 17, 43.7421460, 7.4289409},
    {"Avenue des Guelfes", 24, 43.7276176, 7.4187437},
    {"Avenue des Ligures", 31, 43.7254524, 7.4186619},
    {"Avenue des Papalins", 38, 43.7298603, 7.4172141},
    {"Avenue des Pins", 5, 43.7315691, 7.4254880},
    {"Avenue des Spélugues", 12, 43.7399476, 7.4275372},
  };
  return streets;
}

}  // namespace tovrik::server::demo
