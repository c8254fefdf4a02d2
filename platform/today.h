// platform/today.h
// The current local calendar date, as the date values take it for the text "TODAY".
#pragma once
#include <cstdint>

// Year, day and month, in that order.
struct SystemDate {
  int16_t year;
  uint8_t day;
  uint8_t month;
};

// Today's local date; 1 January 1970 should the clock be unreadable.
SystemDate platform_today();
