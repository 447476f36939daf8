// Real receiver captures from the gpsd project against gpsd's own decoding of them (the .chk
// files beside each capture): latitude, longitude, speed and track of every RMC sentence the
// line handler accepts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "serial_gps/nmea.h"
#include "serial_gps/serial_gps_support.h"

using nlohmann::json;
using tovrik::serial_gps::GpsPosition;
using tovrik::serial_gps::NmeaLineHandler;
using tovrik::serial_gps::trim_white_space;

namespace {

struct Accepted {
  std::string sentence;  // the trimmed RMC line
  std::string time;      // RMC field 1, hhmmss.sss
  GpsPosition position;
};

std::vector<Accepted> decode_capture(const std::string& name) {
  NmeaLineHandler h;
  std::vector<Accepted> out;
  for (const auto& line : tovrik::test::split_lines_keeping_ends(
           tovrik::test::read_file(tovrik::test::nmea_fixture(name)))) {
    if (const auto p = h.handle_line(line)) {
      const std::string s(trim_white_space(line));
      const size_t c1 = s.find(',');
      out.push_back({s, s.substr(c1 + 1, s.find(',', c1 + 1) - c1 - 1), *p});
    }
  }
  return out;
}

// "095305.802" -> "09:53:05.802"
std::string time_of_day(const std::string& hhmmss) {
  return hhmmss.substr(0, 2) + ":" + hhmmss.substr(2, 2) + ":" + hhmmss.substr(4);
}

// gpsd's TPV report for an RMC sentence: the first TPV with a position and the RMC's time of day
// after gpsd echoed the sentence, before the next RMC.
std::optional<json> gpsd_report_for(const std::vector<std::string>& chk, size_t& cursor,
                                    const Accepted& rmc) {
  size_t echo = cursor;
  while (echo < chk.size() && chk[echo] != rmc.sentence) ++echo;
  if (echo == chk.size()) return std::nullopt;
  cursor = echo + 1;
  const std::string tod = time_of_day(rmc.time);
  for (size_t i = echo + 1; i < chk.size(); ++i) {
    const std::string& line = chk[i];
    if (line.size() > 6 && line[0] == '$' && line.compare(3, 3, "RMC") == 0) break;
    if (line.rfind("{\"class\":\"TPV\"", 0) != 0) continue;
    const json tpv = json::parse(line);
    if (!tpv.contains("lat") || !tpv.contains("time")) continue;
    const std::string t = tpv["time"];  // "2026-11-22T09:53:05.802Z"
    if (t.substr(11, tod.size()) == tod) return tpv;
  }
  return std::nullopt;
}

std::vector<std::string> chk_lines(const std::string& name) {
  std::vector<std::string> out;
  for (auto line : tovrik::test::split_lines_keeping_ends(
           tovrik::test::read_file(tovrik::test::nmea_fixture(name + ".chk")))) {
    out.emplace_back(trim_white_space(line));
  }
  return out;
}

struct Capture {
  const char* name;
  size_t accepted;  // RMC sentences with status A, a good checksum and readable coordinates
  // RMC times for which gpsd made no report of its own, with the reason.
  std::map<std::string, std::string> unreported;
};

const Capture kCaptures[] = {
    {"haicom-305N.log", 68,
     {{"095304.802",
       "the first valid RMC after the cold start: gpsd reports the epoch only at the next GGA "
       "(095305.802), which starts its cycle"}}},
    {"ch-4711.log", 7, {}},
    {"nl2008u.log", 9, {}},
    {"bu353-glonass.log", 9, {}},
    {"beidou-gb.log", 2,
     {{"053232.438",
       "gpsd reported this epoch from the GGA before it, without a time (it had no date yet), "
       "with the same position"}}},
    {"mtk-3301.log", 4,
     {{"081436.000",
       "the first valid RMC after the cold start: gpsd's first report comes with the next GGA "
       "(081437.000)"}}},
    {"firefly-II.log", 23, {}},
};

}  // namespace

TEST(GpsdCaptures, EveryAcceptedRmcMatchesGpsdsDecoding) {
  for (const auto& capture : kCaptures) {
    SCOPED_TRACE(capture.name);
    const auto accepted = decode_capture(capture.name);
    EXPECT_EQ(accepted.size(), capture.accepted);
    const auto chk = chk_lines(capture.name);
    size_t cursor = 0;
    std::set<std::string> unreported;
    for (const auto& rmc : accepted) {
      SCOPED_TRACE(rmc.sentence);
      // gpsd echoes every sentence it accepted: it accepted each one the handler accepts.
      ASSERT_NE(std::find(chk.begin(), chk.end(), rmc.sentence), chk.end());
      const auto tpv = gpsd_report_for(chk, cursor, rmc);
      if (!tpv) {
        unreported.insert(rmc.time);
        EXPECT_TRUE(capture.unreported.count(rmc.time)) << "gpsd made no report for this RMC";
        continue;
      }
      const GpsPosition& p = rmc.position;
      // gpsd prints 9 decimals of a degree.
      EXPECT_NEAR(p.lat, (*tpv)["lat"].get<double>(), 1e-9);
      EXPECT_NEAR(p.lon, (*tpv)["lon"].get<double>(), 1e-9);
      // gpsd prints speed with 3 decimals and converts knots with 0.51444444 (we use 0.514444:
      // a relative difference below 1e-6, well inside the rounding).
      ASSERT_EQ(p.speed_mps.has_value(), tpv->contains("speed"));
      if (p.speed_mps) {
        EXPECT_NEAR(*p.speed_mps, (*tpv)["speed"].get<double>(), 0.0005 + 1e-5);
      }
      // gpsd prints track with 4 decimals; the course is sent with 2.
      ASSERT_EQ(p.heading.has_value(), tpv->contains("track"));
      if (p.heading) {
        EXPECT_NEAR(*p.heading, (*tpv)["track"].get<double>(), 1e-4);
      }
    }
    std::set<std::string> expected_unreported;
    for (const auto& [time, why] : capture.unreported) expected_unreported.insert(time);
    EXPECT_EQ(unreported, expected_unreported);
  }
}

TEST(GpsdCaptures, GgaValuesComeFromTheLastGoodGga) {
  // firefly-II: every GGA has a wrong checksum (its fix-quality field is empty), so gpsd drops
  // them all and so does the handler: no position carries GGA values, accuracy stays 10.
  for (const auto& rmc : decode_capture("firefly-II.log")) {
    EXPECT_EQ(rmc.position.sats, std::nullopt);
    EXPECT_EQ(rmc.position.hdop, std::nullopt);
    EXPECT_EQ(rmc.position.accuracy, 10.0);
  }
  // haicom-305N: the GGA before each RMC gives satellites, HDOP and accuracy 4 x HDOP.
  const auto haicom = decode_capture("haicom-305N.log");
  ASSERT_FALSE(haicom.empty());
  const auto& first = haicom.front().position;  // after "...,1,00,17.0,3.0,M,..."
  EXPECT_EQ(first.fix_quality, 1u);
  EXPECT_EQ(first.sats, 0u);
  EXPECT_EQ(first.hdop, 17.0);
  EXPECT_EQ(first.altitude, 3.0);
  EXPECT_EQ(first.accuracy, 68.0);
  EXPECT_LT(first.lat, 0);  // southern hemisphere
  EXPECT_GT(first.lon, 150);
}

TEST(GpsdCaptures, VoidColdStartPositionsAreNotEmitted) {
  // mtk-3301 starts with "8960.000000,N" in void RMCs: none of them becomes a position.
  for (const auto& rmc : decode_capture("mtk-3301.log")) {
    EXPECT_LT(rmc.position.lat, 60.0);
    EXPECT_NE(rmc.sentence.find(",A,"), std::string::npos);
  }
}
