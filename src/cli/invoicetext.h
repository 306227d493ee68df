#pragma once

#include <QString>

namespace eschf {

struct InvoiceView;

// The invoice view as text, for the console: section by section, a marked cell with "!" and the
// selected one with "»".
QString invoiceViewText(const InvoiceView& view);

} // namespace eschf
