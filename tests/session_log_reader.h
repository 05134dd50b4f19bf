// Reads a session log back the way its format says a reader can: split on blanks, up to the
// printable part of RX and TX lines. Used by the tests to find every byte of a session.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

namespace logread {

struct Event {
  std::string time;                 // as written
  int64_t wall_ns = 0;              // the time as nanoseconds since the epoch
  std::string port;                 // "COM1" .. "COM4", "-"
  std::string kind;                 // RX TX LOST LINE MODEM ERROR STATE
  std::vector<std::string> fields;  // the blank-separated fields after the kind
  std::string bytes;                // RX, TX: the bytes
  std::string printable;            // RX, TX: the printable part, between the bars
};

// "2026-12-20T18:41:02.123456789+01:00" (or with microseconds, as older logs have them) to
// nanoseconds since the epoch; false when malformed.
inline bool ParseTime(const std::string& s, int64_t* ns) {
  int year, month, day, hour, minute, second, zh, zm;
  char sign = 0;
  int fraction_at = 0, fraction_end = 0, used = 0;
  if (std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%n%*[0-9]%n%c%2d:%2d%n", &year, &month, &day,
                  &hour, &minute, &second, &fraction_at, &fraction_end, &sign, &zh, &zm,
                  &used) != 9 ||
      used != static_cast<int>(s.size()) || (sign != '+' && sign != '-')) {
    return false;
  }
  const int digits = fraction_end - fraction_at;
  if (digits != 6 && digits != 9) return false;
  int64_t fraction = std::stoll(s.substr(static_cast<size_t>(fraction_at), digits));
  if (digits == 6) fraction *= 1000;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  const int64_t offset = (sign == '-' ? -1 : 1) * (zh * 3600 + zm * 60);
  *ns = (static_cast<int64_t>(timegm(&tm)) - offset) * 1'000'000'000 + fraction;
  return true;
}

// Every line of `text` as an event; `error` names the first line that does not parse.
inline std::vector<Event> Read(const std::string& text, std::string* error) {
  std::vector<Event> events;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    auto fail = [&](const char* why) {
      if (error->empty()) *error = "line " + std::to_string(number) + ": " + why + ": " + line;
    };
    Event e;
    size_t at = 0;
    auto next = [&](std::string* field) {
      if (at > line.size()) return false;
      size_t end = line.find(' ', at);
      if (end == std::string::npos) end = line.size();
      *field = line.substr(at, end - at);
      at = end + 1;
      return !field->empty();
    };
    if (!next(&e.time) || !ParseTime(e.time, &e.wall_ns) || !next(&e.port) || !next(&e.kind)) {
      fail("no time, port and kind");
      continue;
    }
    if (e.kind == "RX" || e.kind == "TX" || e.kind == "LOST") {
      std::string field;
      while (at < line.size() && line[at] != '|' && next(&field)) {
        if (field.size() != 2 || !std::isxdigit(static_cast<unsigned char>(field[0])) ||
            !std::isxdigit(static_cast<unsigned char>(field[1]))) {
          fail("not a byte");
          break;
        }
        e.fields.push_back(field);
        e.bytes += static_cast<char>(std::stoi(field, nullptr, 16));
      }
      if (at >= line.size() || line[at] != '|' || line.back() != '|' || line.size() - at < 2) {
        fail("no printable part");
        continue;
      }
      e.printable = line.substr(at + 1, line.size() - at - 2);
      if (e.bytes.empty() || e.bytes.size() > 16) fail("not 1 to 16 bytes");
    } else {
      std::string field;
      while (at < line.size() && next(&field)) e.fields.push_back(field);
    }
    events.push_back(std::move(e));
  }
  return events;
}

// The events of a log, read back; fails the test when a line does not parse or a time goes
// backwards.
inline std::vector<Event> ReadChecked(const std::string& text) {
  std::string error;
  std::vector<Event> events = Read(text, &error);
  EXPECT_EQ(error, "");
  for (size_t i = 1; i < events.size(); ++i) {
    EXPECT_GE(events[i].wall_ns, events[i - 1].wall_ns) << events[i].time;
  }
  return events;
}

}  // namespace logread
