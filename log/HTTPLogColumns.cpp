#include "log/HTTPLogColumns.h"

#include <array>
#include <stdexcept>

namespace {

struct TColumnInfo {
  const char* Name;
  int Size;
};

constexpr std::array<TColumnInfo, kHTTPLogColumnCount> kColumns = {{
    {"VantrelIP", 15},
    {"ClientIP", 15},
    {"DateTime", 0},
    {"Elapsed", 0},
    {"HTTP", 10},
    {"RequestHeader", 0},
    {"ResponseHeader", 0},
    {"PostParameters", 0},
    {"URL", 0},
    {"Content", 0},
    {"ContentType", 100},
    {"ContentFileExtension", 5},
    {"ContentEncoding", 10},
    {"StatusCode", 0},
    {"ContentLength", 0},
}};

const TColumnInfo& Info(THTTPLogColumn AColumn) {
  const auto index = static_cast<std::size_t>(AColumn);
  if (index >= kColumns.size()) throw std::invalid_argument("Unknown HTTPLog column");
  return kColumns[index];
}

}  // namespace

QString HTTPLogColumnName(THTTPLogColumn AColumn) {
  return QString::fromLatin1(Info(AColumn).Name);
}

THTTPLogColumn HTTPLogColumnByName(const QString& AName) {
  for (std::size_t i = 0; i < kColumns.size(); ++i) {
    if (AName == QLatin1String(kColumns[i].Name)) return static_cast<THTTPLogColumn>(i);
  }
  throw std::invalid_argument("Field '" + AName.toStdString() + "' not found");
}

int HTTPLogColumnSize(THTTPLogColumn AColumn) {
  return Info(AColumn).Size;
}
