// The journal that lets a site job take back what it has done when a later
// step fails: order, the report, an undo that fails itself, and a job that
// hands its steps on.
#include "sites/site_journal.h"

#include "core/exceptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Raises a CCException from inside a lambda. It plays both a failing step and an undo that fails.
void Fail(const wxString& message)
{
    CC_THROW(CCException, "test", message);
}

// Three steps are done, then the job fails, and the middle undo fails as well. The other two must
// still run, folder before hosts, and the report has to tell the two outcomes apart.
TEST(SiteJournal, AFailedJobUndoesItsStepsLastFirstAndSaysSo)
{
    // The undo functions hold a reference to this vector, so it is declared before the journal and
    // outlives it.
    std::vector<std::string> undone;
    velSiteJournal journal;
    wxString message;
    try {
        velRunUndoable(journal, wxS("test::Job"), [&] {
            journal.Done("the hosts-file line", [&] { undone.push_back("hosts"); });
            journal.Done("the database", [&] { Fail("Cannot drop it\nsecond line"); });
            journal.Done("the folder", [&] { undone.push_back("folder"); });
            Fail("Cannot write file - x");
        });
    } catch (const CCSiteMgrException& e) {
        // The job raised a plain CCException; with steps to undo it arrives as a
        // CCSiteMgrException that carries the original text plus the report.
        message = e.GetMessage();
    }
    EXPECT_EQ(undone, (std::vector<std::string>{"folder", "hosts"})) << "one failed undo stops none";
    EXPECT_EQ(message, "Cannot write file - x"
                       "\nUndone, so that nothing is left half-made:"
                       "\n  - the folder"
                       "\n  - the hosts-file line"
                       "\nNot undone (remove it by hand):"
                       "\n  - the database: Cannot drop it\nsecond line");
    // The journal is empty even though one undo failed: that step is reported once and not tried
    // again.
    EXPECT_TRUE(journal.IsEmpty());
    EXPECT_EQ(journal.Undo(), "") << "nothing is undone twice";
}

// With no step recorded there is nothing to report, so the exception keeps its own type and text
// and callers can still catch a CCDBException.
TEST(SiteJournal, NothingDoneLetsTheFailurePassUnchanged)
{
    velSiteJournal journal;
    try {
        velRunUndoable(journal, wxS("test::Job"), [] { CC_THROW(CCDBException, "db", "MySQL Error: 1"); });
        // Without this the test would pass silently if the exception got lost.
        FAIL() << "no exception";
    } catch (const CCDBException& e) {
        EXPECT_EQ(e.GetMessage(), "MySQL Error: 1");
    }
}

// Success leaves the steps in the part's journal, ready for a larger job to take over.
TEST(SiteJournal, ASucceededPartHandsItsStepsOn)
{
    std::vector<std::string> undone;
    velSiteJournal whole;
    whole.Done("first", [&] { undone.push_back("first"); });
    velSiteJournal part;
    velRunUndoable(part, wxS("test::Part"),
                   [&] { part.Done("second", [&] { undone.push_back("second"); }); });
    EXPECT_TRUE(undone.empty()) << "a job that succeeds undoes nothing";
    // The part's steps go behind those already in the whole, so they are undone before them. The
    // part is left empty and cannot undo them too.
    whole.Append(std::move(part));
    EXPECT_TRUE(part.IsEmpty());
    ASSERT_EQ(whole.GetStepCount(), 2u);

    // A later step of the whole job fails, in the background for instance.
    EXPECT_EQ(whole.Undo(), "\nUndone, so that nothing is left half-made:\n  - second\n  - first");
    EXPECT_EQ(undone, (std::vector<std::string>{"second", "first"}));

    // A journal that has been undone can record new steps.
    whole.Done("kept", [&] { undone.push_back("kept"); });
    // Commit drops the steps without running their undo, so the count below stays at 2.
    whole.Commit();
    EXPECT_EQ(whole.Undo(), "");
    EXPECT_EQ(undone.size(), 2u);
}

} // namespace
