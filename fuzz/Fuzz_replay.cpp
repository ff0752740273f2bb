// The bytes a response or a request brings into the detail pages and the replay commands: JSON
// formatting (fed in two slices at a fuzzed point), query and cookie decoding, the replay's
// header lines and the cURL command.
#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "record/RequestReplay.h"
#include "ui/CurlCommand.h"
#include "ui/detail/JsonFormat.h"
#include "ui/detail/RequestDecoding.h"

namespace {

bool Format(QByteArrayView AText, qsizetype ASplit, QByteArray* VOutput) {
  TJsonFormatter formatter(1 << 22);
  formatter.Feed(AText.first(ASplit));
  formatter.Feed(AText.sliced(ASplit));
  const bool valid = formatter.Finish();
  *VOutput = formatter.TakeOutput();
  return valid;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, std::size_t ASize) {
  if (ASize == 0) return 0;
  const QByteArray text(reinterpret_cast<const char*>(AData) + 1,
                        static_cast<qsizetype>(ASize) - 1);
  const qsizetype split = text.isEmpty() ? 0 : AData[0] % (text.size() + 1);

  // Where the input is cut changes nothing; formatted text formats to itself.
  QByteArray whole;
  QByteArray cut;
  const bool valid = Format(text, 0, &whole);
  if (Format(text, split, &cut) != valid) std::abort();
  if (valid) {
    if (cut != whole) std::abort();
    QByteArray again;
    if (!Format(whole, whole.size() / 2, &again) || again != whole) std::abort();
  }

  (void)QueryParameterLines(text);
  (void)RequestCookieLines(text);

  const qsizetype newline = text.indexOf('\n');
  TStoredRequest request{"POST", "http://h/", newline < 0 ? text : text.first(newline),
                         newline < 0 ? QByteArray() : text.sliced(newline + 1)};
  for (const THeaderField& field : ReplayHeaderFields(request)) {
    if (field.first.isEmpty() || field.first.contains(':') || field.first.contains(' ') ||
        field.first.compare("Connection", Qt::CaseInsensitive) == 0 ||
        field.first.compare("Content-Length", Qt::CaseInsensitive) == 0)
      std::abort();
  }
  if (!ProxyRequestBytes(request).startsWith("POST http://h/ HTTP/1.1\r\n")) std::abort();
  // The command is plain ASCII whatever the bytes: every other byte is escaped.
  for (const QChar c : CurlCommand(request, QStringLiteral("127.0.0.1:1080")))
    if (c.unicode() == 0 || c.unicode() > 0x7e) std::abort();
  return 0;
}
