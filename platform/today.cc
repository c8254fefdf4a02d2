/*
 * Reads the clock, then converts it to local time; a failure of either gives the same fallback.
 */
#include "platform/today.h"

#include <ctime>

SystemDate platform_today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  if (now == static_cast<std::time_t>(-1) || localtime_r(&now, &local) == nullptr) {
    return SystemDate{1970, 1, 1};
  }
  // tm_year counts from 1900 and tm_mon from 0: 124 and 2 are March 2024.
  return SystemDate{static_cast<int16_t>(local.tm_year + 1900), static_cast<uint8_t>(local.tm_mday),
                    static_cast<uint8_t>(local.tm_mon + 1)};
}
