#pragma once

#include <QString>

namespace eschf {

// A tooltip for text from an invoice, a file name or the database. Qt takes a tooltip that looks
// like markup for rich text, so a "<b>" or "<!--" in it would restyle or hide the rest: escaped and
// wrapped, it shows as written, its spaces and line breaks too. Empty stays empty: no tooltip.
QString plainToolTip(const QString& text);

} // namespace eschf
