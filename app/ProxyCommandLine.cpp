/*
 * Parses vantrel-proxy's arguments against one static table of options and prints the usage text
 * from that same table. Each entry holds a name, an optional value placeholder, a help line and a
 * lambda that stores the value into TProxyCommandLine. The parser matches each argument exactly
 * against the names. It takes the next argument as the value when the entry has a placeholder,
 * then applies it. Cross-option rules are checked once every argument has been read.
 */
#include "app/ProxyCommandLine.h"

#include <cstdio>
#include <functional>
#include <vector>

#include "proxy/IntegerReading.h"

namespace {

// Name must match an argument exactly. Value is shown only in the usage text, and being non-null
// makes the parser take the next argument as this option's value.
struct TOption {
  const char* Name;
  const char* Value;  // nullptr: a switch without a value
  const char* Help;
  // Takes the value (empty for a switch); false after a message on stderr.
  std::function<bool(const QString& AValue, TProxyCommandLine& VOptions)> Apply;
};

// Always returns false, so an Apply lambda can end with `cond ? true : Invalid(...)` and report
// and fail in one expression.
bool Invalid(const char* AWhat, const QString& AValue) {
  std::fprintf(stderr, "vantrel-proxy: invalid %s %s\n", AWhat, qPrintable(AValue));
  return false;
}

// Built once on first use and shared by the parser and the usage printer, so the two cannot list
// different options.
const std::vector<TOption>& Options() {
  static const std::vector<TOption> options = {
      {"--port", "N", "listening port (default 1080; 0 lets the system choose)",
       [](const QString& AValue, TProxyCommandLine& VOptions) {
         VOptions.Port = ParseIntOrDefault(AValue.toStdString(), -1);
         // The -1 default falls outside 0..65535, so it is refused along with out-of-range numbers
         // such as 70000.
         return VOptions.Port >= 0 && VOptions.Port <= 65535 ? true : Invalid("port", AValue);
       }},
      {"--bind", "ADDR", "listening address (default 127.0.0.1; 0.0.0.0 allows remote clients)",
       [](const QString& AValue, TProxyCommandLine& VOptions) {
         VOptions.Bind = AValue.toStdString();
         return true;
       }},
      {"--app-dir", "DIR", "the folder holding Database/ and error.log (default: the program's)",
       [](const QString& AValue, TProxyCommandLine& VOptions) {
         VOptions.AppDir = AValue;
         return true;
       }},
      {"--max-content", "BYTES[K|M|G]",
       "the largest body stored, and the inflation limit for gzip bodies (default 256M)",
       [](const QString& AValue, TProxyCommandLine& VOptions) {
         VOptions.MaxContent = ParseSize(AValue);
         // ParseSize gives -1 for anything it rejects, including 0, so only a positive byte count
         // passes.
         return VOptions.MaxContent >= 0 ? true : Invalid("size", AValue);
       }},
      {"--record-memory", "BYTES[K|M|G]",
       "memory for bodies being recorded, all connections together; more waits in AppDir/Temp "
       "(default 256M)",
       [](const QString& AValue, TProxyCommandLine& VOptions) {
         VOptions.RecordMemory = ParseSize(AValue);
         return VOptions.RecordMemory >= 0 ? true : Invalid("size", AValue);
       }},
      {"--no-record", nullptr, "relay only; record nothing",
       [](const QString&, TProxyCommandLine& VOptions) {
         VOptions.Record = false;
         return true;
       }},
      {"--export-har", "FILE", "write the recorded rows to FILE as HAR 1.2 and exit",
       [](const QString& AValue, TProxyCommandLine& VOptions) {
         VOptions.ExportHar = AValue;
         return true;
       }},
      {"--search", "TEXT",
       "with --export-har: only the rows matching TEXT, as the window's search finds them",
       [](const QString& AValue, TProxyCommandLine& VOptions) {
         VOptions.Search = AValue;
         return true;
       }},
      {"--decrypt-https", nullptr, "decrypt HTTPS with this installation's CA (see --export-ca)",
       [](const QString&, TProxyCommandLine& VOptions) {
         VOptions.DecryptHttps = true;
         return true;
       }},
      {"--insecure-origins", nullptr, "accept any origin certificate when decrypting",
       [](const QString&, TProxyCommandLine& VOptions) {
         VOptions.InsecureOrigins = true;
         return true;
       }},
      {"--export-ca", "FILE",
       "write the CA certificate (PEM) for trust stores and end; the CA is made first if there "
       "is none",
       [](const QString& AValue, TProxyCommandLine& VOptions) {
         VOptions.ExportCa = AValue;
         return true;
       }},
      {"--help", nullptr, "this text",
       [](const QString&, TProxyCommandLine& VOptions) {
         VOptions.Help = true;
         return true;
       }},
  };
  return options;
}

}  // namespace

// The suffix is case-insensitive. For "256M" the unit is 1<<20, "256" remains after the chop, and
// the result is 268435456. The cap of 2^40/unit keeps every result at or under 1 TiB: "1024G"
// passes and "1025G" gives -1. Zero, negatives and non-numbers also give -1.
qsizetype ParseSize(const QString& AText) {
  QString text = AText.trimmed();
  qsizetype unit = 1;
  if (text.endsWith(QLatin1Char('K'), Qt::CaseInsensitive)) unit = qsizetype(1) << 10;
  if (text.endsWith(QLatin1Char('M'), Qt::CaseInsensitive)) unit = qsizetype(1) << 20;
  if (text.endsWith(QLatin1Char('G'), Qt::CaseInsensitive)) unit = qsizetype(1) << 30;
  if (unit > 1) text.chop(1);
  bool ok = false;
  const qlonglong value = text.toLongLong(&ok);
  if (!ok || value <= 0 || value > (qlonglong(1) << 40) / unit) return -1;
  return static_cast<qsizetype>(value) * unit;
}

void PrintProxyUsage(std::FILE* AOut) {
  std::fprintf(AOut, "usage: vantrel-proxy [options]\n");
  for (const TOption& option : Options()) {
    const std::string head =
        std::string(option.Name) + (option.Value ? std::string(" ") + option.Value : "");
    // The name and placeholder are padded to 28 columns so the help texts line up.
    std::fprintf(AOut, "  %-28s %s\n", head.c_str(), option.Help);
  }
}

bool ParseProxyCommandLine(const QStringList& AArgs, TProxyCommandLine& VOptions) {
  // Starts at 1 to skip the program's name. An option given twice keeps its last value.
  for (int i = 1; i < AArgs.size(); ++i) {
    const TOption* found = nullptr;
    for (const TOption& option : Options()) {
      if (AArgs[i] == QLatin1String(option.Name)) found = &option;
    }
    // An unknown argument, or a valued option with nothing after it, fails with the usage text on
    // stderr.
    if (!found || (found->Value && i + 1 >= AArgs.size())) {
      PrintProxyUsage(stderr);
      return false;
    }
    // ++i consumes the value, so it is never matched as an option, even if it begins with "--".
    const QString value = found->Value ? AArgs[++i] : QString();
    // Stops at the first rejected value. Options applied before it stay set in VOptions.
    if (!found->Apply(value, VOptions)) return false;
  }
  // Checked after the loop, so --search may come before or after --export-har.
  if (!VOptions.Search.isEmpty() && VOptions.ExportHar.isEmpty()) {
    std::fprintf(stderr, "vantrel-proxy: --search goes with --export-har\n");
    return false;
  }
  return true;
}
