/*
 * Reads the organisation directory rows for one taxpayer number into one entry per branch code,
 * each with whether any of its rows is its own payer. BranchDirectory caches that result per
 * number until forget is called. finds and onlyThroughAnother answer from the cached list. A
 * failed read is cached too, as failure text with no branches.
 */
#include "settings/branchdirectory.h"

#include "data/tdm.h"

#include <algorithm>

namespace eschf {

namespace {

const DirectoryBranches::Branch* branchOf(const DirectoryBranches& directory, std::optional<int> code)
{
    const auto found =
        std::find_if(directory.branches.begin(), directory.branches.end(),
                     [&](const DirectoryBranches::Branch& branch) { return branch.code == code; });
    return found == directory.branches.end() ? nullptr : &*found;
}

DirectoryBranches read(TDM& dm, const QString& unn)
{
    DirectoryBranches directory;
    Statement& query = dm.SelBranchesByUnn;
    try {
        query.close();
        query.setParam(u"UNN", unn);
        query.open();
        // Only consecutive rows with the same code are merged, so the merge depends on the query
        // returning the rows of one code together.
        for (; !query.eof(); query.next()) {
            const QVariant code = query.field(u"DopUNN");
            const std::optional<int> branchCode = code.isNull() ? std::nullopt : std::optional(code.toInt());
            const bool ownPayer = query.field(u"ownPayer").toInt() != 0;
            // A code on several rows is picked when any of them may be.
            if (!directory.branches.empty() && directory.branches.back().code == branchCode)
                directory.branches.back().ownPayer = directory.branches.back().ownPayer || ownPayer;
            else
                directory.branches.push_back({branchCode, ownPayer});
        }
        query.close();
    } catch (const Error& error) {
        try {
            query.close();
        } catch (const Error&) {
        }
        directory.branches.clear();
        directory.failure = error.message();
    }
    return directory;
}

} // namespace

bool DirectoryBranches::finds(int code) const
{
    const Branch* branch = branchOf(*this, code);
    if (branch && branch->ownPayer)
        return true;
    // Example: when only a no-code row exists and it is its own payer, finds(1) is true but
    // finds(2) is false.
    const Branch* withoutCode = code == 1 ? branchOf(*this, std::nullopt) : nullptr;
    return withoutCode && withoutCode->ownPayer;
}

bool DirectoryBranches::onlyThroughAnother(int code) const
{
    const Branch* branch = branchOf(*this, code);
    return branch && !branch->ownPayer;
}

bool isNineDigits(const QString& unn)
{
    return unn.size() == 9 &&
           std::all_of(unn.begin(), unn.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

const DirectoryBranches& BranchDirectory::of(const QString& unn)
{
    const auto known = m_read.find(unn);
    if (known != m_read.end())
        return known->second;
    // The returned reference stays valid until forget, because std::map never moves its nodes on
    // insert.
    return m_read.emplace(unn, read(m_dm, unn)).first->second;
}

} // namespace eschf
