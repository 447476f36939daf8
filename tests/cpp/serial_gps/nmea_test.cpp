// The pure NMEA line handling: checksums, coordinates, number reading and the handler's cases.
#include "serial_gps/nmea.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

using tovrik::serial_gps::GgaValues;
using tovrik::serial_gps::GpsPosition;
using tovrik::serial_gps::NmeaLineHandler;
using tovrik::serial_gps::nmea_to_decimal;
using tovrik::serial_gps::parse_decimal;
using tovrik::serial_gps::parse_unsigned;
using tovrik::serial_gps::to_json;
using tovrik::serial_gps::trim_white_space;
using tovrik::serial_gps::verify_checksum;

namespace {

// The published RMC example and a GGA of the same fix.
const std::string kRmc = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A";
// Without "*" and checksum; sentence() adds them, and one test appends a wrong "*00" instead.
const std::string kGga = "$GNGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,";

// `body` (without "$" and "*") with its checksum.
std::string with_checksum(const std::string& body) {
  // XOR of every byte between "$" and "*"; the result is below 256, so its two hex digits plus the
  // NUL fit in hex.
  unsigned sum = 0;
  for (unsigned char c : body) sum ^= c;
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02X", sum);
  return "$" + body + "*" + hex;
}

// Drops the first character, the "$", and passes the rest to with_checksum, which puts it back.
std::string sentence(const std::string& dollar_body) {  // "$GNGGA,..." -> with checksum
  return with_checksum(dollar_body.substr(1));
}

}  // namespace

TEST(VerifyChecksum, Table) {
  struct Case {
    std::string line;
    bool passes;
    const char* why;
  };
  // The cases pin down these rules: the text after the first '*' is read as an unsigned hex
  // number, with white space around it and a leading '+' allowed; empty text, unreadable text or a
  // value over 8 bits counts as 0, and a line with no '*' passes. For example, "$AB*" XORs 'A' and
  // 'B' to 3 but reads 0, so it fails.
  const Case cases[] = {
      {kRmc, true, "published example"},
      {"$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6a", true, "lower case"},
      {"$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6B", false, "wrong"},
      {"$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W", true, "no checksum"},
      {"$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*+6A", true, "plus"},
      {"$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W* 6A \r\n", true,
       "white space around the digits"},
      {"$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*006A", true,
       "leading zeros"},
      {"$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*0x6A", false,
       "unreadable counts as 0"},
      {"$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*16A", false,
       "more than 8 bits counts as 0"},
      {"$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*-6A", false, "minus"},
      {"$*", true, "nothing to XOR and nothing to read: 0 == 0"},
      {"$*00", true, "0 == 0"},
      {"$AA*", true, "'A' ^ 'A' == 0 and the empty text counts as 0"},
      {"$AB*", false, "'A' ^ 'B' == 3, the empty text counts as 0"},
      {"$AB*03*77", false, "only the first '*' counts: '03*77' is unreadable"},
      {"$AB*03", true, "'A' ^ 'B' == 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(verify_checksum(c.line), c.passes) << c.why << ": " << c.line;
}

TEST(NmeaToDecimal, Table) {
  struct Case {
    const char* value;
    const char* hemisphere;
    std::optional<double> expected;
  };
  // The text before "." minus its last two digits is the degrees, and the rest is minutes divided
  // by 60 and added: "4807.038" is 48 + 7.038 / 60 = 48.1173. So the "." must sit at index 3 or
  // later, leaving one degree digit, and "8960" gives 89 + 1 = 90. A sign belongs to the degrees
  // alone, so "-4807.038" is -48 + 0.1173 = -47.8827.
  const Case cases[] = {
      {"4807.038", "N", 48.1173},
      {"4807.038", "S", -48.1173},
      {"4807.038", "s", 48.1173},  // only upper-case S and W are negative
      {"01131.000", "E", 11.0 + 31.0 / 60.0},
      {"01131.000", "W", -(11.0 + 31.0 / 60.0)},
      {"01131.000", "w", 11.0 + 31.0 / 60.0},
      {"01131.000", "X", 11.0 + 31.0 / 60.0},  // any other letter is positive
      {"5212.982135", "N", 52.0 + 12.982135 / 60.0},
      {"8960.000000", "N", 90.0},  // minutes are not range-checked
      {"123.5", "N", 1.0 + 23.5 / 60.0},  // "." at position 3 is the smallest allowed
      {"07.5", "N", std::nullopt},  // "." at position 2
      {".5", "N", std::nullopt},
      {"4807", "N", std::nullopt},  // no "."
      {"", "N", std::nullopt},
      {"4807.038", "", std::nullopt},
      {"48a7.038", "N", std::nullopt},
      {"4807.0x8", "N", std::nullopt},
      {"inf07.038", "N", std::nullopt},
      {"-4807.038", "N", -48.0 + 7.038 / 60.0},  // degrees "-48" read as a number
      {"+4807.038", "N", 48.1173},
  };
  // ASSERT stops at the first case whose presence differs, so *c.expected is read only when both
  // sides hold a value.
  for (const auto& c : cases) {
    const auto got = nmea_to_decimal(c.value, c.hemisphere);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.value << " " << c.hemisphere;
    if (got) {
      EXPECT_NEAR(*got, *c.expected, 1e-12) << c.value << " " << c.hemisphere;
    }
  }
}

TEST(ParseNumbers, DecimalTable) {
  struct Case {
    const char* text;
    std::optional<double> expected;
  };
  // parse_decimal takes the whole text or nothing: no white space around it, one optional sign and
  // an optional exponent. Hex, a comma, a bare "." and infinite or NaN results are refused, and
  // "1e999", too large for a double, also gives nothing.
  const Case cases[] = {
      {"022.4", 22.4}, {"0.9", 0.9},      {"-1.5", -1.5},          {"+2", 2.0},
      {"1.", 1.0},     {".5", 0.5},       {"1e3", 1000.0},         {"", std::nullopt},
      {"+", std::nullopt},  {"+-1", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt},
      {"inf", std::nullopt}, {"NaN", std::nullopt}, {"1e999", std::nullopt},
      {"0x10", std::nullopt}, {"1,5", std::nullopt}, {".", std::nullopt}, {"e5", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_decimal(c.text), c.expected) << '"' << c.text << '"';
  }
}

TEST(ParseNumbers, UnsignedTable) {
  struct Case {
    const char* text;
    std::optional<uint32_t> expected;
  };
  // parse_unsigned allows one leading "+" and values up to 4294967295, the largest uint32_t; one
  // more than that, a "-", a fraction or any white space gives nothing.
  const Case cases[] = {
      {"08", 8u},           {"0", 0u},           {"+3", 3u},          {"4294967295", 4294967295u},
      {"4294967296", std::nullopt}, {"-1", std::nullopt}, {"1.0", std::nullopt},
      {"", std::nullopt},   {"+", std::nullopt}, {" 1", std::nullopt}, {"++1", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_unsigned(c.text), c.expected) << '"' << c.text << '"';
  }
}

// Multi-byte spaces are trimmed only when the whole UTF-8 sequence is there; a lone continuation
// byte or a lead byte cut off at the end stays.
TEST(TrimWhiteSpace, AsciiAndUnicodeSpacesAtBothEnds) {
  EXPECT_EQ(trim_white_space(" \t$GP*00\r\n"), "$GP*00");
  EXPECT_EQ(trim_white_space("\xC2\xA0$GP\xE3\x80\x80"), "$GP");  // NBSP, ideographic space
  EXPECT_EQ(trim_white_space("\xE2\x80\x8A$GP\xE2\x80\xA8\xC2\x85"), "$GP");
  EXPECT_EQ(trim_white_space("$G P"), "$G P");  // inner space stays
  EXPECT_EQ(trim_white_space("\xA0$GP\xC2"), "\xA0$GP\xC2");  // stray bytes are not spaces
  EXPECT_EQ(trim_white_space(" \r\n"), "");
}

TEST(GpsPositionJson, KeysInWireOrderAndNullForAbsentValues) {
  GpsPosition p;
  p.lat = 1.5;
  p.lon = -2.25;
  p.accuracy = 10;
  // Every key is written in a fixed order, with null for an unset optional; accuracy, given the
  // integer 10, still dumps as 10.0 because the field is a double, while sats prints as an
  // integer.
  EXPECT_EQ(to_json(p).dump(),
            R"({"lat":1.5,"lon":-2.25,"speed_mps":null,"heading":null,"accuracy":10.0,)"
            R"("altitude":null,"sats":null,"hdop":null,"fix_quality":null})");
  p.speed_mps = 0.5;
  p.heading = 90;
  p.altitude = -3;
  p.sats = 12;
  p.hdop = 0.75;
  p.fix_quality = 2;
  p.accuracy = 3;
  EXPECT_EQ(to_json(p).dump(),
            R"({"lat":1.5,"lon":-2.25,"speed_mps":0.5,"heading":90.0,"accuracy":3.0,)"
            R"("altitude":-3.0,"sats":12,"hdop":0.75,"fix_quality":2})");
}

TEST(NmeaLineHandler, PublishedRmcExample) {
  NmeaLineHandler h;
  // Without a GGA first, only the RMC's own fields are filled: speed is 22.4 knots times 0.514444,
  // which is 11.5235456 m/s, heading is the course field, and accuracy falls back to 10.0.
  const auto p = h.handle_line(kRmc + "\r\n");
  ASSERT_TRUE(p);
  EXPECT_DOUBLE_EQ(p->lat, 48.1173);
  EXPECT_DOUBLE_EQ(p->lon, 11.516666666666667);
  ASSERT_TRUE(p->speed_mps);
  EXPECT_DOUBLE_EQ(*p->speed_mps, 11.5235456);
  EXPECT_EQ(p->heading, 84.4);
  EXPECT_EQ(p->accuracy, 10.0);
  EXPECT_FALSE(p->altitude || p->sats || p->hdop || p->fix_quality);
  EXPECT_EQ(to_json(*p).dump(),
            R"({"lat":48.1173,"lon":11.516666666666667,"speed_mps":11.5235456,"heading":84.4,)"
            R"("accuracy":10.0,"altitude":null,"sats":null,"hdop":null,"fix_quality":null})");
}

TEST(NmeaLineHandler, VoidStatusYieldsNothing) {
  NmeaLineHandler h;
  // Only an upper-case "A" in the status field gives a position; "V", an empty field and a
  // lower-case "a" give none.
  EXPECT_FALSE(h.handle_line(sentence("$GPRMC,123519,V,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W")));
  EXPECT_FALSE(h.handle_line(sentence("$GPRMC,123519,,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W")));
  EXPECT_FALSE(h.handle_line(sentence("$GPRMC,123519,a,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W")));
}

TEST(NmeaLineHandler, GgaValuesEnrichTheNextRmc) {
  NmeaLineHandler h;
  // A GGA yields no position of its own but stores fix_quality, satellites, HDOP and altitude (the
  // GgaValues order) for the next RMC; accuracy then becomes 4 times the HDOP, 4 x 0.9 = 3.6.
  EXPECT_FALSE(h.handle_line(sentence(kGga)));
  EXPECT_EQ(h.last_gga(), (GgaValues{1u, 8u, 0.9, 545.4}));
  const auto p = h.handle_line(kRmc);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->sats, 8u);
  EXPECT_EQ(p->hdop, 0.9);
  EXPECT_EQ(p->fix_quality, 1u);
  EXPECT_EQ(p->altitude, 545.4);
  EXPECT_DOUBLE_EQ(p->accuracy, 3.6);
}

TEST(NmeaLineHandler, AGgaReplacesAllFourValuesAtOnce) {
  NmeaLineHandler h;
  h.handle_line(sentence(kGga));
  // Empty HDOP, unreadable altitude, fix quality 2, satellites empty: nothing is kept.
  h.handle_line(sentence("$GPGGA,123520,4807.038,N,01131.000,E,2,,,x,M,46.9,M,,"));
  EXPECT_EQ(h.last_gga(), (GgaValues{2u, std::nullopt, std::nullopt, std::nullopt}));
  const auto p = h.handle_line(kRmc);
  ASSERT_TRUE(p);
  // With no stored HDOP, accuracy falls back to 10.0 and "hdop" dumps as null.
  EXPECT_EQ(p->accuracy, 10.0);
  EXPECT_EQ(to_json(*p)["hdop"], nullptr);
  EXPECT_EQ(to_json(*p)["fix_quality"], 2);
}

TEST(NmeaLineHandler, GgaFieldRules) {
  struct Case {
    std::string gga;
    GgaValues expected;
  };
  // A GGA needs at least ten comma-separated fields, counting the sentence word. Fix quality and
  // satellites are read as unsigned numbers, so "-1" and "7.0" are refused and "+07" is 7. HDOP
  // and altitude are read as decimals, and an HDOP whose accuracy, 4 times its value, would
  // overflow a double is dropped.
  const Case cases[] = {
      {"$GPGGA,1,2,N,3,E,4,12,1.5,-12.5", {4u, 12u, 1.5, -12.5}},  // exactly 10 fields
      {"$GPGGA,1,2,N,3,E,+1,+07,+0.5,1e2", {1u, 7u, 0.5, 100.0}},
      {"$GPGGA,1,2,N,3,E,-1,7.0,abc,", {std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
      {"$GPGGA,1,2,N,3,E,1,5,1e308,0", {1u, 5u, std::nullopt, 0.0}},  // 4 x 1e308 overflows
  };
  for (const auto& c : cases) {
    // A fresh handler per case, so no earlier GGA shows through.
    NmeaLineHandler h;
    h.handle_line(sentence(c.gga));
    EXPECT_EQ(h.last_gga(), c.expected) << c.gga;
  }
  // Nine fields: too few, the older values stay.
  NmeaLineHandler h;
  h.handle_line(sentence(kGga));
  h.handle_line(sentence("$GPGGA,1,2,N,3,E,4,12,1.5"));
  EXPECT_EQ(h.last_gga(), (GgaValues{1u, 8u, 0.9, 545.4}));
}

TEST(NmeaLineHandler, AWrongChecksumIsDroppedAndNoChecksumIsAccepted) {
  NmeaLineHandler h;
  // Replaces the two checksum digits "6A" with "6B".
  const std::string wrong = kRmc.substr(0, kRmc.size() - 2) + "6B";
  EXPECT_FALSE(h.handle_line(wrong));
  // The same sentence cut before its "*" has no checksum to check and is accepted.
  EXPECT_TRUE(h.handle_line(kRmc.substr(0, kRmc.find('*'))));
  // A GGA with a wrong checksum changes nothing.
  EXPECT_FALSE(h.handle_line(kGga + "*00"));
  // GgaValues{} is the all-empty state a new handler starts in.
  EXPECT_EQ(h.last_gga(), GgaValues{});
}

TEST(NmeaLineHandler, UnreadableCoordinatesGiveNoPosition) {
  NmeaLineHandler h;
  // A latitude with "." at index 2, a latitude with no ".", an empty longitude and an empty
  // latitude hemisphere each leave out the whole position.
  EXPECT_FALSE(h.handle_line(sentence("$GPRMC,123519,A,07.5,N,01131.000,E,022.4,084.4,230394,,")));
  EXPECT_FALSE(h.handle_line(sentence("$GPRMC,123519,A,4807,N,01131.000,E,022.4,084.4,230394,,")));
  EXPECT_FALSE(h.handle_line(sentence("$GPRMC,123519,A,4807.038,N,,E,022.4,084.4,230394,,")));
  EXPECT_FALSE(h.handle_line(sentence("$GPRMC,123519,A,4807.038,,01131.000,E,022.4,084.4,230394,,")));
}

TEST(NmeaLineHandler, LowerCaseHemisphereIsNotNegated) {
  NmeaLineHandler h;
  const auto p = h.handle_line(sentence("$GPRMC,123519,A,4807.038,s,01131.000,w,022.4,084.4,230394,,"));
  ASSERT_TRUE(p);
  EXPECT_GT(p->lat, 0);
  EXPECT_GT(p->lon, 0);
  const auto q = h.handle_line(sentence("$GPRMC,123519,A,4807.038,S,01131.000,W,022.4,084.4,230394,,"));
  ASSERT_TRUE(q);
  // The same values as the positive case, negated for upper-case "S" and "W".
  EXPECT_DOUBLE_EQ(q->lat, -48.1173);
  EXPECT_DOUBLE_EQ(q->lon, -11.516666666666667);
}

TEST(NmeaLineHandler, AnyTalkerGivesRmcAndGga) {
  // Every talker listed here, the empty one too, is accepted in front of RMC and GGA; satellites
  // "09" reads as 9, and accuracy 4.0 is 4 times the HDOP of 1.0.
  for (const std::string talker : {"GP", "GN", "GL", "GA", "GB", "BD", "XY", ""}) {
    NmeaLineHandler h;
    h.handle_line(sentence("$" + talker + "GGA,1,2,N,3,E,1,09,1.0,10"));
    const auto p = h.handle_line(
        sentence("$" + talker + "RMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,,"));
    ASSERT_TRUE(p) << talker;
    EXPECT_EQ(p->sats, 9u) << talker;
    EXPECT_EQ(p->accuracy, 4.0) << talker;
  }
  NmeaLineHandler h;  // "$MC" is shorter than three characters after all
  EXPECT_FALSE(h.handle_line(sentence("$MC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,,")));
  // "GPRMCX" is not taken for an RMC, even though it contains "RMC".
  EXPECT_FALSE(h.handle_line(sentence("$GPRMCX,123519,A,4807.038,N,01131.000,E,1,2,230394,,")));
}

TEST(NmeaLineHandler, FieldCountsAndOptionalFields) {
  NmeaLineHandler h;
  // Nine fields (no date): enough.
  const auto nine = h.handle_line(sentence("$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4"));
  ASSERT_TRUE(nine);
  // Eight fields: too few.
  EXPECT_FALSE(h.handle_line(sentence("$GPRMC,123519,A,4807.038,N,01131.000,E,022.4")));
  // Empty or unreadable speed and course are null.
  const auto p = h.handle_line(sentence("$GPRMC,123519,A,4807.038,N,01131.000,E,,abc,230394,,"));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->speed_mps, std::nullopt);
  EXPECT_EQ(p->heading, std::nullopt);
  EXPECT_EQ(to_json(*p)["speed_mps"], nullptr);
}

TEST(NmeaLineHandler, LinesThatAreNotSentences) {
  NmeaLineHandler h;
  // None of these is a "$" line with a known sentence word: empty and blank lines, one without
  // "$", one starting with "!", a comment line, and "$" or "$*" alone.
  for (const std::string line :
       {"", "\r\n", "   ", "GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A",
        "!AIVDM,1,1,,A,13u?etPv2;0n:dDPwUM1U1Cb069D,0*24", "# a comment", "$", "$*"}) {
    EXPECT_FALSE(h.handle_line(line)) << line;
  }
  // White space around a sentence is trimmed first.
  EXPECT_TRUE(h.handle_line("  \t" + kRmc + " \r\n"));
  EXPECT_TRUE(h.handle_line("\xC2\xA0" + kRmc + "\xE2\x80\x83"));
  // A checksum is verified on the trimmed line: the space before "*" belongs to the body.
  EXPECT_FALSE(h.handle_line("$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W *6A"));
}
