#include "ui/CurlCommand.h"

namespace {

// The kernel refuses a single program argument past 128 KiB; printf is built into bash and has
// no such bound, so a large body goes through it.
constexpr qsizetype kMaxArgumentBytes = 128 * 1024;

bool IsPlain(char AChar) {
  const auto c = static_cast<unsigned char>(AChar);
  return c >= 0x20 && c < 0x7f && c != '\'' && c != '\\';
}

void AppendHex(QByteArray& VText, unsigned char AByte) {
  static const char kHex[] = "0123456789abcdef";
  VText += "\\x";
  VText += kHex[AByte >> 4];
  VText += kHex[AByte & 15];
}

// A printf format that prints exactly ABytes (zero bytes included), quoted for bash.
QByteArray PrintfFormat(QByteArrayView ABytes) {
  QByteArray text = "'";
  for (const char c : ABytes) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '%')
      text += "%%";
    else if (c == '\\')
      text += "\\\\";
    else if (IsPlain(c))
      text += c;
    else
      AppendHex(text, u);
  }
  return text + '\'';
}

bool HasField(const QList<THeaderField>& AFields, const char* AName) {
  for (const THeaderField& field : AFields)
    if (field.first.compare(AName, Qt::CaseInsensitive) == 0) return true;
  return false;
}

}  // namespace

QByteArray BashQuote(QByteArrayView ABytes) {
  bool plain = true;
  for (const char c : ABytes) plain = plain && IsPlain(c);
  if (plain) return '\'' + ABytes.toByteArray() + '\'';
  QByteArray text = "$'";
  for (const char c : ABytes) {
    if (c == '\'')
      text += "\\'";
    else if (c == '\\')
      text += "\\\\";
    else if (IsPlain(c))
      text += c;
    else
      AppendHex(text, static_cast<unsigned char>(c));
  }
  return text + '\'';
}

QString CurlCommand(const TStoredRequest& ARequest, const QString& AProxy) {
  const QList<THeaderField> fields = ReplayHeaderFields(ARequest);
  const bool body = SendsBody(ARequest);
  QList<QByteArray> args;
  QByteArray prefix;
  if (ARequest.Method == "HEAD") {
    args.append("--head");
  } else if (!(ARequest.Method == "GET" && !body) && !(ARequest.Method == "POST" && body)) {
    args.append("-X " + BashQuote(ARequest.Method));
  }
  // The address as recorded: no globbing of [] and {}, no folding of dot segments.
  args.append("--globoff --path-as-is " + BashQuote(ARequest.URL));
  if (!AProxy.isEmpty()) {
    // An empty --noproxy list keeps a NO_PROXY setting from sending the replay around Vantrel.
    args.append("-x " + BashQuote(QByteArray("http://") + AProxy.toLatin1()) + " --noproxy ''");
    args.append("-H 'Proxy-Connection:'");
  }
  for (const THeaderField& field : fields) {
    // "Name;" is curl's way to send a line with an empty value.
    args.append("-H " + BashQuote(field.second.isEmpty() ? field.first + ';'
                                                         : field.first + ": " + field.second));
  }
  if (!HasField(fields, "User-Agent")) args.append("-H 'User-Agent:'");
  if (!HasField(fields, "Accept")) args.append("-H 'Accept:'");
  if (body) {
    if (!HasField(fields, "Content-Type")) args.append("-H 'Content-Type:'");
    args.append("-H 'Expect:'");
    if (ARequest.Body.contains('\0') || ARequest.Body.startsWith('@') ||
        ARequest.Body.size() > kMaxArgumentBytes / 4) {
      prefix = "printf " + PrintfFormat(ARequest.Body) + " | ";
      args.append("--data-binary @-");
    } else {
      args.append("--data-binary " + BashQuote(ARequest.Body));
    }
  }
  QByteArray command = prefix + "curl";
  for (const QByteArray& arg : args) command += " \\\n  " + arg;
  return QString::fromLatin1(command);
}
