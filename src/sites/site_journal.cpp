/*
 * Keeps a list of finished steps with their undo actions and runs them from the newest to the
 * oldest on request. Done and Append add at the end, so list order is the order of the work, and
 * Undo turns the outcome of each action into a line of its report.
 */
#include "sites/site_journal.h"

#include <wx/log.h>

#include <iterator>
#include <utility>

void velSiteJournal::Done(const wxString& what, UndoAction undo)
{
    m_steps.push_back({what, std::move(undo)});
}

void velSiteJournal::Append(velSiteJournal&& part)
{
    // Appended steps count as newer, so Undo takes them back before the steps already here.
    std::move(part.m_steps.begin(), part.m_steps.end(), std::back_inserter(m_steps));
    part.m_steps.clear();
}

wxString velSiteJournal::Undo()
{
    // Taken out first: an action that records into this journal, or a
    // second Undo from inside one, then finds it empty.
    std::vector<Step> steps;
    steps.swap(m_steps);
    wxString undone, failed;
    for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
        try {
            step->undo();
            undone << "\n  - " << step->what;
            wxLogMessage("Undone: %s", step->what);
        } catch (const CCExceptionBase& e) {
            failed << "\n  - " << step->what << ": " << e.GetMessage();
            wxLogWarning("Not undone: %s", step->what);
        }
    }
    wxString report;
    if (!undone.empty())
        report << "\nUndone, so that nothing is left half-made:" << undone;
    if (!failed.empty())
        report << "\nNot undone (remove it by hand):" << failed;
    return report;
}
