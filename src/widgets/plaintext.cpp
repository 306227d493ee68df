#include "widgets/plaintext.h"

namespace eschf {

QString plainToolTip(const QString& text)
{
    if (text.isEmpty())
        return text;
    QString lines = text;
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    lines.replace(u'\r', u'\n');
    return QStringLiteral("<p style='white-space:pre-wrap'>") + lines.toHtmlEscaped() +
           QStringLiteral("</p>");
}

} // namespace eschf
