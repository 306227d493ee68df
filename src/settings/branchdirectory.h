#pragma once

#include <QString>

#include <map>
#include <optional>
#include <vector>

namespace eschf {

class TDM;

// What the organisation directory holds for one taxpayer number, as the supplier lookup reads it.
struct DirectoryBranches
{
    struct Branch
    {
        std::optional<int> code; // none: a row without branch code
        bool ownPayer = true;    // false: every row of the code pays through another, never picked
    };
    std::vector<Branch> branches; // one per code, a row without code first
    QString failure;              // why the directory could not be read; no branches then

    // Whether the supplier lookup finds a row when the branch code reads as code: code 1 is taken
    // by a row without branch code as well.
    bool finds(int code) const;
    // The code is there, but only on rows that pay through another.
    bool onlyThroughAnother(int code) const;
};

// A taxpayer number as invoices carry it.
bool isNineDigits(const QString& unn);

// The directory, read once per taxpayer number while the window is open: the grid asks at every
// paint. A failure is kept too, so that a lost connection is not asked again at every paint.
class BranchDirectory
{
public:
    explicit BranchDirectory(TDM& dm) : m_dm(dm) {}

    const DirectoryBranches& of(const QString& unn);
    void forget() { m_read.clear(); }

private:
    TDM& m_dm;
    std::map<QString, DirectoryBranches> m_read;
};

} // namespace eschf
