// velSiteJournal: the steps a site job has done so far, each with the
// action that takes it back, so that a job that fails part way leaves
// nothing half-made. Creating, importing, renaming and restoring a site keep
// one.
//
// A job records each step right after it is done (and a step that makes
// several things records the first as soon as it exists, so that a failure
// inside the step is covered too):
//
//     velSiteJournal journal;
//     velRunUndoable(journal, "velSiteManager::CreateSite", [&] {
//         AddEntryToHostsFile(host);
//         journal.Done("the hosts-file line of " + host, [=] { ...put it back... });
//         CreateDrupalSite(si);       // may raise
//         journal.Done(...);
//     });
//     // success: the journal still holds the steps; Commit() forgets them
//
// velRunUndoable takes the steps back, last first, when the job raises, and
// raises again with the failure's message followed by what was undone:
//
//     Cannot create directory - '/stack/htdocs/velora-drupal/sites/blog.test'
//     Undone, so that nothing is left half-made:
//       - the hosts-file line of blog.test
//
// and, for an undo action that itself fails, below "Not undone (remove it
// by hand):" the step with the reason.
//
// A job that goes on after one call (an import whose later steps run in
// the background) keeps the journal of its first part: the part hands its
// steps on with Append, and whoever runs the later steps calls Undo() when
// one of them fails and shows the report with the failure.
//
// Threads: a journal belongs to one thread at a time; its undo actions run
// on the thread that calls Undo() (or velRunUndoable), which must be one
// the actions may run on: the site manager's own actions are written for
// the GUI thread. The actions capture what they need (often the site
// manager), which must outlive the journal's last Undo().
#pragma once

#include "core/exceptions.h"

#include <wx/string.h>

#include <functional>
#include <vector>

class velSiteJournal {
public:
    using UndoAction = std::function<void()>;

    velSiteJournal() = default;
    velSiteJournal(velSiteJournal&&) = default;
    velSiteJournal& operator=(velSiteJournal&&) = default;
    velSiteJournal(const velSiteJournal&) = delete;
    velSiteJournal& operator=(const velSiteJournal&) = delete;
    // Forgets what is left without undoing it: an undo must be reported to
    // someone, so only Undo() and velRunUndoable do it.
    ~velSiteJournal() = default;

    // Records a done step: `what` names what the step left behind, as the
    // report lists it ("the database blog"); `undo` takes it back and may
    // raise a CCException when it cannot.
    void Done(const wxString& what, UndoAction undo);

    bool IsEmpty() const { return m_steps.empty(); }
    size_t GetStepCount() const { return m_steps.size(); }

    // Takes every recorded step back, last first, and forgets them all. An
    // action that raises does not stop the others. Answers the report (the
    // lines below the failure's message, starting with a line feed), or ""
    // when there was nothing to undo.
    wxString Undo();

    // The job is complete: forget the steps, leaving what they made.
    void Commit() { m_steps.clear(); }

    // Moves the steps of `part` (a part of this job that is done) after the
    // steps of this journal; `part` is left empty.
    void Append(velSiteJournal&& part);

private:
    struct Step {
        wxString what;
        UndoAction undo;
    };
    std::vector<Step> m_steps;
};

// Runs `job`. When it raises a CCException, the steps `journal` holds are
// taken back (velSiteJournal::Undo) and a CCSiteMgrException is raised in
// its place with the failure's message followed by the report and then
// `closing` (a line of its own, starting with a line feed, that says what
// became of the job: "\nThe site was not restored; it stays in the trash."),
// from `function` ("velSiteManager::CreateSite"). With nothing to undo and
// no closing the exception passes unchanged. On success the journal keeps
// its steps.
template <typename Job>
void velRunUndoable(velSiteJournal& journal, const wxChar* function, Job job, const wxString& closing = wxString())
{
    try {
        job();
    } catch (const CCException& e) {
        if (journal.IsEmpty() && closing.empty())
            throw;
        const wxString report = journal.Undo();
        throw CCSiteMgrException(e.GetFile(), e.GetLine(), function, e.GetMessage() + report + closing);
    }
}
