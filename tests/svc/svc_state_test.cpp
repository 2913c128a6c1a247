// The service manager's status decision on its own: record + process facts +
// clock -> state and what to clean up. The real-process suites show the same
// rules end to end; this table reaches the cases a test cannot stage with
// real processes (a reboot, a reused pid, a deadline in the past).
#include "platform/service_manager.h"
#include "platform/service_state.h"

#include <gtest/gtest.h>

namespace {

// Only equality between these ids matters here. Record and Facts both use BOOT, so a record is
// current unless a case changes its id to EARLIER_BOOT or clears it, and the decision then has to
// treat it as stale.
const char* const BOOT = "1f0e6a8e-this-boot";
const char* const EARLIER_BOOT = "77aa03c1-earlier-boot";
constexpr int MAIN = 4242;
constexpr uint64_t MAIN_START = 5000;
// The clock in the facts stands still here, so deadlines are written relative to it. A deadline of
// NOW + 1 (1000001) still leaves the operation pending, while a deadline of exactly NOW has
// already passed.
constexpr int64_t NOW = 1000000;
constexpr int64_t STOP_TIMEOUT = 30000;
constexpr int OPERATOR = 777;
// A process is identified by pid and start time together. This value differs from MAIN_START so
// that the operator and the main process cannot pass for each other.
constexpr uint64_t OPERATOR_START = 4000;
constexpr uint32_t OP = 9;
// A marker for "no outcome noted". The table loop loads it before asking velSvcOutcomeOf, so it
// has to differ from every real outcome, above all from 0, which means the operation ended well.
constexpr uint32_t NOT_ENDED = 0xffffffff;

// A record with operation OP pending (if any), carried out by OPERATOR.
velSvcRecord Record(velSvcRecord::Pending pending = velSvcRecord::None, int64_t deadline = 0,
                    velSvcRecord::StopPhase phase = velSvcRecord::Asked)
{
    velSvcRecord r;
    r.bootId = BOOT;
    r.pending = pending;
    r.stopPhase = phase;
    r.deadlineMs = deadline;
    // The number is set even when nothing is pending, so the table loop can ask for the outcome of
    // OP in every case. With no operation pending, the answer stays NOT_ENDED.
    r.op = OP;
    // An idle record names no operator, although Facts still reports a live one by default. A
    // pending operation needs both values, because whether its operator still lives decides if a
    // start that launched nothing goes on or has failed.
    if (pending != velSvcRecord::None) {
        r.operatorPid = OPERATOR;
        r.operatorStart = OPERATOR_START;
    }
    return r;
}

// A record that knows MAIN as the main process and the leader of its group.
velSvcRecord WithMain(velSvcRecord r, bool ready = false)
{
    r.mainPid = MAIN;
    r.mainStart = MAIN_START;
    r.ready = ready;
    // The group has the number and the start time of its leader, here the main process. They are
    // stored apart from the main process because the group can outlive it: a start that is killed
    // clears mainPid but keeps groupId.
    r.groupId = MAIN;
    r.groupStart = MAIN_START;
    return r;
}

// Builds a live process in group MAIN. This also goes for the operator and the launcher, so a test
// that needs another group must overwrite pgrp afterwards. The state letter 'T' marks a process
// stopped by a signal, which the decision reports as paused.
velSvcProcessFacts Alive(uint64_t start = MAIN_START, char state = 'S')
{
    velSvcProcessFacts p;
    p.alive = true;
    p.state = state;
    p.startTime = start;
    p.pgrp = MAIN;
    return p;
}

// The facts with the operator of Record alive, unless `operatorGone`.
velSvcFacts Facts(int pidFilePid, velSvcProcessFacts process = velSvcProcessFacts(),
                  bool operatorGone = false)
{
    // The fields not set below keep their defaults. In particular, ready and runsProgram stay
    // unanswered, and no launcher or group leader is alive. A case whose result depends on one of
    // these has to fill it in through Modified.
    velSvcFacts f;
    f.bootId = BOOT;
    f.nowMs = NOW;
    f.stopTimeoutMs = STOP_TIMEOUT;
    f.pidFilePid = pidFilePid;
    f.process = process;
    if (!operatorGone)
        f.operatorProcess = Alive(OPERATOR_START);
    return f;
}

// The cases fill this by position, so the order of the fields is part of the table: a field
// inserted in the middle would shift the values of the rows. The defaults mean "nothing to do", so
// a row with just {velSERVICE_STOPPED} also demands no kill, no clean-up and no stop request.
struct Expect {
    uint32_t state;
    // This belongs to the state of the service and can differ from Case::outcome, which belongs to
    // the operation. A stop that ran past its deadline leaves the exit code at 0, yet its outcome
    // is velERROR_SERVICE_REQUEST_TIMEOUT.
    uint32_t exitCode = 0;
    int pid = 0;
    // Tells which wait ran out. StopTimeout and NeverReady both end a stop at its deadline; the
    // phase in the record separates them, as NeverReady applies while the stop still waits for the
    // server to become ready.
    velSvcKill kill = velSvcKill::None;
    bool removePidFile = false;
    // Group number of processes that may have been left behind, 0 for none. It can be set while
    // endLeftoverGroup is false: after a crash or a timed-out start the group is only named, while
    // the end of a stop also asks for it to be ended.
    int leftoverGroup = 0;
    bool endLeftoverGroup = false; // now, as the end of a stop
    bool askStop = false;          // the stop request goes out now
};

// The trailing defaults describe a record left with no pending operation, no main process, no
// group and no noted outcome. A row that stops after its Expect therefore also checks that the old
// contents were dropped.
struct Case {
    const char* why;
    velSvcRecord record;
    velSvcFacts facts;
    Expect expect;
    velSvcRecord::Pending pendingAfter = velSvcRecord::None;
    // The record may keep a main process that the decision no longer reports. With a reused pid,
    // or after a crash, Expect::pid is 0 but this stays MAIN.
    int mainAfter = 0;  // the main process on record afterwards
    int groupAfter = 0; // the group on record afterwards
    // How the operation on record (OP) ended, noted for whoever waits for
    // it; NOT_ENDED while it goes on.
    uint32_t outcome = NOT_ENDED;
};

// Works on a copy, so the helpers can be nested inside a table row. The change is a plain function
// pointer, so only lambdas without captures convert to it; the type of the lambda's parameter has
// to match the first argument, which selects the overload.
velSvcFacts Modified(velSvcFacts f, void (*change)(velSvcFacts&))
{
    change(f);
    return f;
}

velSvcRecord Modified(velSvcRecord r, void (*change)(velSvcRecord&))
{
    change(r);
    return r;
}

TEST(ServiceStateDecision, StatesAndCleanUpFromRecordAndFacts)
{
    const Case cases[] = {
        // Reboots: the clock of the deadlines and start times restarted.
        {"reboot during a start: the pending start of the earlier boot is over",
         Modified(Record(velSvcRecord::Starting, NOW * 50), [](velSvcRecord& r) { r.bootId = EARLIER_BOOT; }),
         Facts(0),
         {velSERVICE_STOPPED}},
        {"reboot: the old PID file names a live process running the same program",
         Modified(WithMain(Record(), true), [](velSvcRecord& r) { r.bootId = EARLIER_BOOT; }),
         Modified(Facts(MAIN, Alive(12)),
                  [](velSvcFacts& f) {
                      // The process looks right in every other way: it runs the program and is
                      // ready. The age of the PID file alone must therefore be enough to reject
                      // it, and the file is then removed.
                      f.pidFileOfThisBoot = false;
                      f.runsProgram = velSvcFact::Yes;
                      f.ready = velSvcFact::Yes;
                  }),
         {velSERVICE_STOPPED, 0, 0, velSvcKill::None, true, 0}},
        {"a stale record still disowns a process of its main's number started at another time",
         Modified(WithMain(Record()), [](velSvcRecord& r) { r.bootId.clear(); }),
         Modified(Facts(MAIN, Alive(MAIN_START + 1)),
                  [](velSvcFacts& f) { f.runsProgram = velSvcFact::Yes; }),
         {velSERVICE_STOPPED, 0, 0, velSvcKill::None, true}},
        {"a record without a boot id is of an earlier version or boot and is not trusted",
         Modified(Record(velSvcRecord::Stopping, NOW * 50), [](velSvcRecord& r) { r.bootId.clear(); }),
         Facts(0),
         {velSERVICE_STOPPED}},

        // The identity of the main process.
        {"reused pid: same number, other start time; it is never signalled, its group is not ours",
         WithMain(Record()),
         Facts(MAIN, Alive(MAIN_START + 77)),
         {velSERVICE_STOPPED},
         velSvcRecord::None,
         MAIN,
         0},
        {"running, readiness already seen for this very process: no look at the sockets",
         WithMain(Record(), true),
         Facts(MAIN, Alive()),
         {velSERVICE_RUNNING, 0, MAIN},
         velSvcRecord::None,
         MAIN,
         MAIN},
        {"an unknown live process that runs the service's program and is ready is adopted",
         Record(),
         Modified(Facts(MAIN, Alive()),
                  [](velSvcFacts& f) {
                      // Both questions are answered in advance. Were either left open, the
                      // decision would come back asking for it and the loop's first assertion
                      // would fail. On adoption the process enters the record as main process and
                      // as group.
                      f.runsProgram = velSvcFact::Yes;
                      f.ready = velSvcFact::Yes;
                  }),
         {velSERVICE_RUNNING, 0, MAIN},
         velSvcRecord::None,
         MAIN,
         MAIN},
        {"an unknown live process of another program is not the service's",
         Record(),
         Modified(Facts(MAIN, Alive()), [](velSvcFacts& f) { f.runsProgram = velSvcFact::No; }),
         {velSERVICE_STOPPED}},
        {"alive, not ready and nothing pending: on its way down",
         WithMain(Record()),
         Modified(Facts(MAIN, Alive()), [](velSvcFacts& f) { f.ready = velSvcFact::No; }),
         {velSERVICE_STOP_PENDING, 0, MAIN},
         velSvcRecord::None,
         MAIN,
         MAIN},
        {"stopped by a signal",
         WithMain(Record(), true),
         Facts(MAIN, Alive(MAIN_START, 'T')),
         {velSERVICE_PAUSED, 0, MAIN},
         velSvcRecord::None,
         MAIN,
         MAIN},

        // Starts.
        {"start pending, not ready yet, before its deadline",
         WithMain(Record(velSvcRecord::Starting, NOW + 1)),
         Modified(Facts(MAIN, Alive()), [](velSvcFacts& f) { f.ready = velSvcFact::No; }),
         {velSERVICE_START_PENDING, 0, MAIN},
         velSvcRecord::Starting,
         MAIN,
         MAIN},
        {"start pending, ready now: running",
         WithMain(Record(velSvcRecord::Starting, NOW + 1)),
         Modified(Facts(MAIN, Alive()), [](velSvcFacts& f) { f.ready = velSvcFact::Yes; }),
         {velSERVICE_RUNNING, 0, MAIN},
         velSvcRecord::None,
         MAIN,
         MAIN,
         0},
        {"start past its deadline: the server is killed and the start failed",
         WithMain(Record(velSvcRecord::Starting, NOW)),
         Modified(Facts(MAIN, Alive()), [](velSvcFacts& f) { f.ready = velSvcFact::No; }),
         {velSERVICE_STOPPED, velERROR_SERVICE_REQUEST_TIMEOUT, 0, velSvcKill::StartTimeout, true, MAIN},
         velSvcRecord::None,
         0,
         MAIN,
         velERROR_SERVICE_REQUEST_TIMEOUT},
        {"a spawned server that died during its start",
         WithMain(Record(velSvcRecord::Starting, NOW + 1)),
         Facts(MAIN),
         {velSERVICE_STOPPED, velERROR_PROCESS_ABORTED, 0, velSvcKill::None, true, MAIN},
         velSvcRecord::None,
         0,
         MAIN,
         velERROR_PROCESS_ABORTED},
        {"forking: the launcher ended well but no daemon named itself in time",
         Modified(Record(velSvcRecord::Starting, NOW + 60000),
                  [](velSvcRecord& r) {
                      // A launcher start time without a launcher pid, together with launchedMs,
                      // describes a launch that took place and was seen to end.
                      r.launcherStart = 100;
                      // The launch ended velSVC_FORKING_PID_GRACE_MS + 1 ms ago, just past the
                      // grace, while the start's own deadline is still 60000 ms away. So the grace
                      // has to fail this start, and the error is velERROR_PROCESS_ABORTED and not
                      // the timeout.
                      r.launchedMs = NOW - velSVC_FORKING_PID_GRACE_MS - 1;
                  }),
         Modified(Facts(0), [](velSvcFacts& f) { f.forking = true; }),
         {velSERVICE_STOPPED, velERROR_PROCESS_ABORTED, 0, velSvcKill::None, true},
         velSvcRecord::None,
         0,
         0,
         velERROR_PROCESS_ABORTED},
        {"a start whose operator died before it launched anything",
         Record(velSvcRecord::Starting, NOW + 1),
         Facts(0, velSvcProcessFacts(), true),
         {velSERVICE_STOPPED, velERROR_PROCESS_ABORTED, 0, velSvcKill::None, true},
         velSvcRecord::None,
         0,
         0,
         velERROR_PROCESS_ABORTED},
        {"a start whose live operator has not launched anything yet",
         Record(velSvcRecord::Starting, NOW + 1),
         Facts(0),
         {velSERVICE_START_PENDING},
         velSvcRecord::Starting},
        {"forking: operator and launcher gone, nobody saw the launch end: the daemon gets its grace",
         Modified(Record(velSvcRecord::Starting, NOW + 60000),
                  [](velSvcRecord& r) {
                      // The pid is still on record though the facts show no such process, and
                      // launchedMs is unset: the launch ended without anyone noting when. The
                      // start must stay pending, because no elapsed time can be held against the
                      // daemon yet.
                      r.launcherPid = 555;
                      r.launcherStart = 100;
                  }),
         Modified(Facts(0, velSvcProcessFacts(), true), [](velSvcFacts& f) { f.forking = true; }),
         {velSERVICE_START_PENDING},
         velSvcRecord::Starting},
        {"forking: the daemon still has time to write its PID file",
         Modified(Record(velSvcRecord::Starting, NOW + 60000),
                  [](velSvcRecord& r) {
                      r.launcherStart = 100;
                      // Only 1000 ms have passed since the launch ended, which is within the
                      // grace, so the same situation that failed above is still pending here.
                      r.launchedMs = NOW - 1000;
                  }),
         Modified(Facts(0), [](velSvcFacts& f) { f.forking = true; }),
         {velSERVICE_START_PENDING},
         velSvcRecord::Starting},

        // Stops.
        {"stop pending before its deadline",
         WithMain(Record(velSvcRecord::Stopping, NOW + 1)),
         Facts(MAIN, Alive()),
         {velSERVICE_STOP_PENDING, 0, MAIN},
         velSvcRecord::Stopping,
         MAIN,
         MAIN},
        {"stop past its deadline: the server is killed, with what is left of its group",
         WithMain(Record(velSvcRecord::Stopping, NOW)),
         Facts(MAIN, Alive()),
         {velSERVICE_STOPPED, 0, 0, velSvcKill::StopTimeout, true, MAIN, true},
         velSvcRecord::None,
         0,
         MAIN,
         velERROR_SERVICE_REQUEST_TIMEOUT},
        {"stop ended: the server is gone, what is left of its group goes too",
         WithMain(Record(velSvcRecord::Stopping, NOW + 1)),
         Facts(MAIN),
         {velSERVICE_STOPPED, 0, 0, velSvcKill::None, true, MAIN, true},
         velSvcRecord::None,
         0,
         MAIN,
         0},

        // A stop that found its server starting waits until it is ready.
        {"stop waiting for a starting server, not ready yet: nothing is sent",
         WithMain(Record(velSvcRecord::Stopping, NOW + 1, velSvcRecord::WaitReady)),
         Modified(Facts(MAIN, Alive()), [](velSvcFacts& f) { f.ready = velSvcFact::No; }),
         {velSERVICE_STOP_PENDING, 0, MAIN},
         velSvcRecord::Stopping,
         MAIN,
         MAIN},
        {"stop waiting for a starting server that is ready now: the request goes out",
         WithMain(Record(velSvcRecord::Stopping, NOW + 1, velSvcRecord::WaitReady)),
         Modified(Facts(MAIN, Alive()), [](velSvcFacts& f) { f.ready = velSvcFact::Yes; }),
         {velSERVICE_STOP_PENDING, 0, MAIN, velSvcKill::None, false, 0, false, true},
         velSvcRecord::Stopping,
         MAIN,
         MAIN},
        {"stop waiting for a server that never became ready by its start's deadline: killed",
         WithMain(Record(velSvcRecord::Stopping, NOW, velSvcRecord::WaitReady)),
         Modified(Facts(MAIN, Alive()), [](velSvcFacts& f) { f.ready = velSvcFact::No; }),
         {velSERVICE_STOPPED, 0, 0, velSvcKill::NeverReady, true, MAIN, true},
         velSvcRecord::None,
         0,
         MAIN,
         velERROR_SERVICE_START_HANG},
        {"stop waiting for a forking launch that may still bring its server up",
         Modified(Record(velSvcRecord::Stopping, NOW + 60000, velSvcRecord::WaitReady),
                  [](velSvcRecord& r) {
                      r.launcherPid = 555;
                      r.launcherStart = 100;
                  }),
         Modified(Facts(0),
                  [](velSvcFacts& f) {
                      f.forking = true;
                      // The start time equals launcherStart in the record, so this is the recorded
                      // launcher and not a later process with its pid. While it lives a server may
                      // still appear, so the stop keeps waiting even though there is no main
                      // process to report.
                      f.launcher = Alive(100);
                  }),
         {velSERVICE_STOP_PENDING},
         velSvcRecord::Stopping},
        {"stop asked for by an operator that died before it asked: the query asks",
         WithMain(Record(velSvcRecord::Stopping, NOW + 1, velSvcRecord::Asking)),
         Facts(MAIN, Alive(), true),
         {velSERVICE_STOP_PENDING, 0, MAIN, velSvcKill::None, false, 0, false, true},
         velSvcRecord::Stopping,
         MAIN,
         MAIN},
        {"stop being asked for by its live operator",
         WithMain(Record(velSvcRecord::Stopping, NOW + 1, velSvcRecord::Asking)),
         Facts(MAIN, Alive()),
         {velSERVICE_STOP_PENDING, 0, MAIN},
         velSvcRecord::Stopping,
         MAIN,
         MAIN},

        // What a crashed server leaves behind.
        {"leftover group: the main process died, its group number is still the service's",
         WithMain(Record(), true),
         Facts(MAIN),
         {velSERVICE_STOPPED, 0, 0, velSvcKill::None, false, MAIN},
         velSvcRecord::None,
         MAIN,
         MAIN},
        {"leftover group: its leader lives on but the PID file no longer names it",
         WithMain(Record(), true),
         Modified(Facts(0), [](velSvcFacts& f) { f.leader = Alive(); }),
         {velSERVICE_STOPPED, 0, 0, velSvcKill::None, false, MAIN},
         velSvcRecord::None,
         MAIN,
         MAIN},
        {"a group whose number another live process took over is not the service's",
         Modified(WithMain(Record(), true),
                  [](velSvcRecord& r) {
                      // With the main process cleared, only the group is left to judge. Its
                      // leader's number now belongs to a process started at 5001, not 5000, so the
                      // group is dropped from the record and must not be offered for clean-up.
                      r.mainPid = 0;
                      r.mainStart = 0;
                  }),
         Modified(Facts(0), [](velSvcFacts& f) { f.leader = Alive(MAIN_START + 1); }),
         {velSERVICE_STOPPED}},
        {"a group recorded in an earlier boot is not the service's",
         Modified(WithMain(Record(), true), [](velSvcRecord& r) { r.bootId = EARLIER_BOOT; }),
         Facts(0),
         {velSERVICE_STOPPED}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const velSvcDecision d = velSvcDecide(c.record, c.facts);
        // A decision that asks for a fact is a question and not yet a result, so the checks below
        // would mean nothing. Each row has to supply the facts its result depends on. A failure
        // here ends the whole test, including the remaining rows.
        ASSERT_FALSE(d.needReady || d.needRunsProgram);
        // Compared by name, so that a failure prints readable states and not bare numbers.
        EXPECT_EQ(velSvcStateName(d.state), velSvcStateName(c.expect.state));
        EXPECT_EQ(d.exitCode, c.expect.exitCode);
        EXPECT_EQ(d.pid, c.expect.pid);
        EXPECT_EQ(int(d.kill), int(c.expect.kill));
        EXPECT_EQ(d.removePidFile, c.expect.removePidFile);
        EXPECT_EQ(d.leftoverGroup, c.expect.leftoverGroup);
        EXPECT_EQ(d.endLeftoverGroup, c.expect.endLeftoverGroup);
        EXPECT_EQ(d.askStop, c.expect.askStop);
        uint32_t outcome = NOT_ENDED;
        // The return value can be ignored, because outcome keeps NOT_ENDED when nothing was noted
        // for OP. The lookup uses the record that comes out of the decision: whoever waits for the
        // operation can learn its end only from there.
        velSvcOutcomeOf(d.record, OP, outcome);
        EXPECT_EQ(outcome, c.outcome);
        if (d.askStop) {
            // Asked for now: the stop timeout runs from the request.
            EXPECT_EQ(d.record.stopPhase, velSvcRecord::Asked);
            // A stop in WaitReady carried the deadline of the start it waited for, so it gets a
            // fresh one: 1000000 + 30000 = 1030000. A stop in Asking already had its own, 1000001
            // in the table, and taking over from a dead operator must not extend it.
            EXPECT_EQ(d.record.deadlineMs, c.record.stopPhase == velSvcRecord::WaitReady
                                               ? NOW + STOP_TIMEOUT
                                               : c.record.deadlineMs);
        }
        if (d.leftoverGroup) {
            // The group number alone could have been reused. The start time goes with it, and
            // velSvcIsLeftoverMember takes the two together to tell the group's own processes from
            // others.
            EXPECT_EQ(d.leftoverGroupStart, MAIN_START);
        }
        EXPECT_EQ(d.record.bootId, BOOT) << "a kept record belongs to this boot";
        EXPECT_EQ(d.record.pending, c.pendingAfter);
        EXPECT_EQ(d.record.mainPid, c.mainAfter);
        EXPECT_EQ(d.record.groupId, c.groupAfter);
        // This holds in one direction only: a changed record must be written, but writing an
        // unchanged one is no failure. The stale rows always come through here, since their boot
        // id is replaced by BOOT.
        if (d.record != c.record) {
            // Anything changed must be written, or the next query decides
            // from the old record again.
            EXPECT_TRUE(d.writeRecord);
        }
    }
}

TEST(ServiceStateDecision, AsksForCostlyFactsOnlyWhenTheAnswerDependsOnThem)
{
    // The two flags are the questions a decision may hand back. They come one after the other: for
    // an unknown process the program is asked about first, and readiness only once the program
    // matches, as the first two rows show.
    struct AskCase {
        const char* why;
        velSvcRecord record;
        velSvcFacts facts;
        bool needProgram;
        bool needReady;
    } cases[] = {
        {"no record of the process: is it the service's program?", Record(), Facts(MAIN, Alive()), true,
         false},
        {"the program matches: is it ready?", Record(),
         Modified(Facts(MAIN, Alive()), [](velSvcFacts& f) { f.runsProgram = velSvcFact::Yes; }), false,
         true},
        {"a start pending: is it ready yet?", WithMain(Record(velSvcRecord::Starting, NOW + 1)),
         Facts(MAIN, Alive()), false, true},
        {"known ready main: nothing to ask", WithMain(Record(), true), Facts(MAIN, Alive()), false, false},
        {"paused: readiness does not matter", WithMain(Record()), Facts(MAIN, Alive(MAIN_START, 'T')), false,
         false},
        {"no process at all: nothing to ask", WithMain(Record()), Facts(MAIN), false, false},
    };
    for (const AskCase& c : cases) {
        SCOPED_TRACE(c.why);
        const velSvcDecision d = velSvcDecide(c.record, c.facts);
        // Both flags are compared exactly, so a needless question fails the test just as a missing
        // one does.
        EXPECT_EQ(d.needRunsProgram, c.needProgram);
        EXPECT_EQ(d.needReady, c.needReady);
    }
}

TEST(ServiceStateDecision, LeftoverMembersAreTheGroupsOwnYoungerProcesses)
{
    velSvcProcessFacts worker = Alive(MAIN_START + 3);
    // Started at 4999, before the leader at 5000, so it cannot descend from that leader even
    // though its group number matches.
    velSvcProcessFacts older = Alive(MAIN_START - 1);
    // Given the same start time as worker, so that the group number is the only reason to reject
    // it.
    velSvcProcessFacts otherGroup = Alive(MAIN_START + 3);
    otherGroup.pgrp = MAIN + 1;
    velSvcProcessFacts zombie = worker;
    // Only the alive flag changes; the group and the start time still match. A dead process holds
    // nothing that would need to be ended.
    zombie.alive = false;
    EXPECT_TRUE(velSvcIsLeftoverMember(MAIN, MAIN_START, worker));
    // The boundary case: a start time equal to the group's still counts, so the comparison must
    // not be strict.
    EXPECT_TRUE(velSvcIsLeftoverMember(MAIN, MAIN_START, Alive(MAIN_START))) << "the leader itself";
    EXPECT_FALSE(velSvcIsLeftoverMember(MAIN, MAIN_START, older));
    EXPECT_FALSE(velSvcIsLeftoverMember(MAIN, MAIN_START, otherGroup));
    EXPECT_FALSE(velSvcIsLeftoverMember(MAIN, MAIN_START, zombie));
    // Group 0 means that no group is on record, so no process may count as its member.
    EXPECT_FALSE(velSvcIsLeftoverMember(0, 0, worker));
}

TEST(ServiceStateDecision, RecordsSurviveTheirTextAndOldTextsAreStale)
{
    // Starts from a record with as many non-default values as the helpers give, and the launcher
    // fields added below get values of their own. A field lost or swapped in the text would then
    // show in the comparison after parsing.
    velSvcRecord r = WithMain(Record(velSvcRecord::Stopping, 123456, velSvcRecord::WaitReady), true);
    r.launcherPid = 66;
    r.launcherStart = 77;
    r.launchedMs = 88;
    for (uint32_t op = 1; op <= 6; ++op) {
        // Has to be set before the call below, which takes no operation number and files the
        // outcome under the record's current one. The codes run from 100 for operation 1 to 600
        // for operation 6.
        r.op = op;
        velSvcNoteOutcome(r, op * 100);
    }
    ASSERT_EQ(r.outcomes.size(), velSvcRecord::OUTCOMES_KEPT) << "only the last few are kept";
    uint32_t code = 0;
    // Operation 1 was noted first and has been pushed out by later ones. A waiter that asks too
    // late gets false, which differs from an outcome of 0.
    EXPECT_FALSE(velSvcOutcomeOf(r, 1, code));
    ASSERT_TRUE(velSvcOutcomeOf(r, 6, code));
    EXPECT_EQ(code, 600u);
    const velSvcRecord back = velSvcParseRecord(velSvcFormatRecord(r));
    // The round trip is done after the outcomes were noted, so the kept outcomes have to survive
    // the text as well.
    EXPECT_EQ(back, r);

    // The format before boot ids: read, but of no boot.
    const velSvcRecord old = velSvcParseRecord("main 4242 5000\npending start 99 0 0\n");
    // An empty id never equals the id of the running boot, so the missing line is by itself enough
    // to make the record stale. The other fields are still read, as the next two checks show.
    EXPECT_TRUE(old.bootId.empty());
    EXPECT_EQ(old.mainPid, 4242);
    EXPECT_EQ(old.pending, velSvcRecord::Starting);
    // Taken at its word, the record describes a pending start. Since it belongs to no boot, that
    // start is over and the state is stopped, not start pending.
    EXPECT_EQ(velSvcDecide(old, Facts(0)).state, velSERVICE_STOPPED);
    // Garbage gives an empty record.
    EXPECT_EQ(velSvcParseRecord("main -5 x\n\x01\x02 pending"), velSvcRecord());
}

} // namespace
