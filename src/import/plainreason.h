#pragma once

#include "data/error.h"

#include <QString>

#include <optional>

namespace eschf {

struct FileResult;

// A failure in the accountant's words: the invoice's part and field as its form names them and what
// is wrong, without element paths or the database's detail. Empty for a failure of no known kind.
QString plainReason(const FailureCause& cause, const std::optional<ValuePlace>& place);

// The plain sentence first, then the reason as the import gave it (element path, value, detail);
// the reason alone when it has no plain sentence or is one already.
QString explainedReason(const FailureCause& cause, const std::optional<ValuePlace>& place,
                        const QString& reason);
QString explainedReason(const FileResult& result);

} // namespace eschf
