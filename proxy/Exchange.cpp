/*
 * Time between two phase moments, truncated toward zero to whole milliseconds.
 */
#include "proxy/Exchange.h"

int64_t TExchangeTimes::Ms(TPoint AFrom, TPoint ATo) {
  if (!Happened(AFrom) || !Happened(ATo)) return -1;
  return std::chrono::duration_cast<std::chrono::milliseconds>(ATo - AFrom).count();
}
