#include "platform/service_state.h"

#include "platform/service_manager.h"

#include <sstream>

bool operator==(const velSvcRecord& a, const velSvcRecord& b)
{
    auto sameOutcomes = [&] {
        if (a.outcomes.size() != b.outcomes.size())
            return false;
        for (size_t i = 0; i < a.outcomes.size(); ++i)
            if (a.outcomes[i].op != b.outcomes[i].op || a.outcomes[i].code != b.outcomes[i].code)
                return false;
        return true;
    };
    return a.bootId == b.bootId && a.mainPid == b.mainPid && a.mainStart == b.mainStart &&
           a.ready == b.ready && a.pending == b.pending && a.stopPhase == b.stopPhase &&
           a.deadlineMs == b.deadlineMs && a.launcherPid == b.launcherPid &&
           a.launcherStart == b.launcherStart && a.launchedMs == b.launchedMs &&
           a.operatorPid == b.operatorPid && a.operatorStart == b.operatorStart && a.groupId == b.groupId &&
           a.groupStart == b.groupStart && a.op == b.op && sameOutcomes();
}

namespace {

const char* const PHASE_NAMES[] = {"asked", "wait-ready", "asking"};

velSvcRecord::StopPhase ParsePhase(const std::string& name)
{
    for (int i = 0; i < 3; ++i)
        if (name == PHASE_NAMES[i])
            return velSvcRecord::StopPhase(i);
    return velSvcRecord::Asked;
}

} // namespace

std::string velSvcFormatRecord(const velSvcRecord& record)
{
    std::ostringstream out;
    out << "boot " << record.bootId << "\n";
    if (record.mainPid > 0)
        out << "main " << record.mainPid << " " << record.mainStart << " " << (record.ready ? 1 : 0) << "\n";
    if (record.groupId > 0)
        out << "group " << record.groupId << " " << record.groupStart << "\n";
    if (record.pending != velSvcRecord::None)
        out << "pending " << (record.pending == velSvcRecord::Starting ? "start" : "stop") << " "
            << record.deadlineMs << " " << record.launcherStart << " " << record.launchedMs << " "
            << PHASE_NAMES[record.stopPhase] << " " << record.launcherPid << "\n";
    if (record.operatorPid > 0)
        out << "operator " << record.operatorPid << " " << record.operatorStart << "\n";
    if (record.op > 0)
        out << "op " << record.op << "\n";
    for (const velSvcRecord::Outcome& outcome : record.outcomes)
        out << "outcome " << outcome.op << " " << outcome.code << "\n";
    return out.str();
}

velSvcRecord velSvcParseRecord(const std::string& text)
{
    velSvcRecord record;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string key;
        fields >> key;
        if (key == "boot") {
            fields >> record.bootId;
        } else if (key == "main") {
            int ready = 0;
            fields >> record.mainPid >> record.mainStart >> ready;
            record.ready = ready == 1;
        } else if (key == "group") {
            fields >> record.groupId >> record.groupStart;
        } else if (key == "pending") {
            std::string what, phase;
            fields >> what >> record.deadlineMs >> record.launcherStart >> record.launchedMs >> phase >>
                record.launcherPid;
            record.pending = what == "start"  ? velSvcRecord::Starting
                             : what == "stop" ? velSvcRecord::Stopping
                                              : velSvcRecord::None;
            record.stopPhase = ParsePhase(phase);
        } else if (key == "operator") {
            fields >> record.operatorPid >> record.operatorStart;
        } else if (key == "op") {
            fields >> record.op;
        } else if (key == "outcome") {
            velSvcRecord::Outcome outcome;
            if (fields >> outcome.op >> outcome.code && record.outcomes.size() < velSvcRecord::OUTCOMES_KEPT)
                record.outcomes.push_back(outcome);
        }
    }
    for (int* pid : {&record.mainPid, &record.groupId, &record.launcherPid, &record.operatorPid})
        if (*pid < 0)
            *pid = 0;
    return record;
}

bool velSvcOutcomeOf(const velSvcRecord& record, uint32_t op, uint32_t& code)
{
    for (const velSvcRecord::Outcome& outcome : record.outcomes)
        if (op != 0 && outcome.op == op) {
            code = outcome.code;
            return true;
        }
    return false;
}

void velSvcNoteOutcome(velSvcRecord& record, uint32_t code)
{
    if (record.op == 0)
        return;
    velSvcRecord::Outcome outcome;
    outcome.op = record.op;
    outcome.code = code;
    record.outcomes.push_back(outcome);
    while (record.outcomes.size() > velSvcRecord::OUTCOMES_KEPT)
        record.outcomes.erase(record.outcomes.begin());
}

void velSvcEndPending(velSvcRecord& record, uint32_t code)
{
    velSvcNoteOutcome(record, code);
    record.pending = velSvcRecord::None;
    record.stopPhase = velSvcRecord::Asked;
    record.deadlineMs = 0;
    record.launcherPid = 0;
    record.launcherStart = 0;
    record.launchedMs = 0;
    record.operatorPid = 0;
    record.operatorStart = 0;
}

namespace {

bool HasContent(const velSvcRecord& record)
{
    return !record.bootId.empty() || record.mainPid > 0 || record.groupId > 0 ||
           record.pending != velSvcRecord::None;
}

bool Stopped(const velSvcProcessFacts& p)
{
    return p.state == 'T' || p.state == 't';
}

// A start not yet over: pending, or called off by a stop that waits for it.
bool LaunchPending(const velSvcRecord& r)
{
    return r.pending == velSvcRecord::Starting ||
           (r.pending == velSvcRecord::Stopping && r.stopPhase == velSvcRecord::WaitReady);
}

// A recorded process (operator, launcher) is gone: dead, or its number now
// belongs to a process started at another time.
bool Gone(int pid, uint64_t start, const velSvcProcessFacts& p)
{
    return pid <= 0 || !p.alive || (start != 0 && p.startTime != start);
}

// One decision in the making: the record as it is to be kept, and what the
// facts say of the main process.
struct Deciding {
    const velSvcFacts& facts;
    velSvcRecord r;
    velSvcDecision d;
    int pid = 0;      // the PID file's process, unless it names nobody of ours
    bool own = false; // pid is the service's live main process

    explicit Deciding(const velSvcFacts& f) : facts(f) {}

    bool Paused() const { return own && Stopped(facts.process); }

    velSvcDecision Done(uint32_t state)
    {
        d.state = state;
        d.record = r;
        return d;
    }
    static velSvcDecision Need(bool program, bool ready)
    {
        velSvcDecision ask;
        ask.needRunsProgram = program;
        ask.needReady = ready;
        return ask;
    }
    void Changed() { d.writeRecord = true; }

    // 1: ready, 0: not, -1: the fact is needed. Readiness once seen is
    // remembered for this main process, so a running service costs no look
    // at its sockets.
    int Ready()
    {
        if (r.ready)
            return 1;
        if (facts.ready == velSvcFact::Unknown)
            return -1;
        if (facts.ready == velSvcFact::No)
            return 0;
        r.ready = true;
        Changed();
        return 1;
    }

    // The pending operation is over with `code`.
    void Finish(uint32_t code)
    {
        velSvcEndPending(r, code);
        Changed();
    }

    // The main process is gone (or is to be killed): forget it and its PID
    // file. The group it led stays on record until Start or Stop has ended
    // what is left of it.
    void ForgetMain()
    {
        r.mainPid = 0;
        r.mainStart = 0;
        r.ready = false;
        d.removePidFile = true;
        d.pid = 0;
        Changed();
    }
};

// A record of another boot is replaced by an empty one of this boot; its
// main process still rules out a process of that number started at another
// time. Returns that disowned pid, 0 for none.
int ForgetOtherBoot(Deciding& c, const velSvcRecord& recordIn)
{
    if (recordIn.bootId == c.facts.bootId)
        return 0;
    // Written before the machine last booted (or by a version that did not
    // say): its deadlines and start times are of a clock that may have
    // restarted.
    int disowned = 0;
    if (HasContent(recordIn))
        c.Changed();
    if (recordIn.mainPid > 0 && recordIn.mainStart != 0 && recordIn.mainStart != c.facts.process.startTime)
        disowned = recordIn.mainPid;
    c.r = velSvcRecord();
    c.r.bootId = c.facts.bootId;
    return disowned;
}

// Whether the PID file names the service's live main process. The recorded
// start time rules out a reused pid; without a record, a process started by
// a pending forking launcher, or one running the service's own program, is
// accepted. False with needRunsProgram when that fact is needed.
bool IdentifyMain(Deciding& c, int disowned, bool& needProgram)
{
    const velSvcFacts& facts = c.facts;
    const velSvcRecord& r = c.r;
    c.pid = facts.pidFilePid > 0 ? facts.pidFilePid : 0;
    // A PID file of an earlier boot, or naming the disowned process, names
    // nobody of the service's; it goes with the record that explained it.
    if (c.pid > 0 && (!facts.pidFileOfThisBoot || c.pid == disowned)) {
        c.d.removePidFile = true;
        c.pid = 0;
    }
    const velSvcProcessFacts& p = facts.process;
    if (c.pid <= 0 || !p.alive)
        return false;
    if (r.mainPid == c.pid && r.mainStart != 0)
        return p.startTime == r.mainStart;
    if (LaunchPending(r) && r.launcherStart != 0)
        return p.startTime >= r.launcherStart;
    if (facts.runsProgram == velSvcFact::Unknown) {
        needProgram = true;
        return false;
    }
    return facts.runsProgram == velSvcFact::Yes;
}

// A main process found through the PID file alone becomes the recorded one,
// and the group it leads (a daemon may make it its own a moment later).
void AdoptMain(Deciding& c)
{
    const velSvcProcessFacts& p = c.facts.process;
    if (c.own && (c.r.mainPid != c.pid || c.r.mainStart == 0)) {
        c.r.mainPid = c.pid;
        c.r.mainStart = p.startTime;
        c.r.ready = false;
        c.Changed();
    }
    if (c.own && p.pgrp == c.pid && (c.r.groupId != c.pid || c.r.groupStart != p.startTime)) {
        c.r.groupId = c.pid;
        c.r.groupStart = p.startTime;
        c.Changed();
    }
    c.d.pid = c.own ? c.pid : 0;
}

// Why a launch whose main process is not (or no longer) there has failed;
// 0 while it may still bring one up.
uint32_t LaunchFailure(Deciding& c)
{
    const velSvcFacts& facts = c.facts;
    velSvcRecord& r = c.r;
    const int64_t now = facts.nowMs;
    // A forking launcher whose operator is gone: nobody saw it end well. Once
    // it is gone too, its daemon gets the same grace as after a good end.
    if (facts.forking && r.launchedMs == 0 && r.launcherPid > 0 &&
        Gone(r.operatorPid, r.operatorStart, facts.operatorProcess) &&
        Gone(r.launcherPid, r.launcherStart, facts.launcher)) {
        r.launchedMs = now;
        c.Changed();
    }
    if (now >= r.deadlineMs)
        return velERROR_SERVICE_REQUEST_TIMEOUT;
    if (!facts.forking && r.mainPid > 0)
        return velERROR_PROCESS_ABORTED; // the server was spawned and is gone
    if (facts.forking && r.launchedMs > 0 &&
        (now - r.launchedMs > velSVC_FORKING_PID_GRACE_MS || (c.pid > 0 && !facts.process.alive)))
        return velERROR_PROCESS_ABORTED;
    if (!facts.forking && Gone(r.operatorPid, r.operatorStart, facts.operatorProcess))
        return velERROR_PROCESS_ABORTED; // its operator died before it launched anything
    return 0;
}

// A start whose main process is not (or no longer) there. True when the
// start is still pending; otherwise it has failed and the record says so.
bool StartStillPending(Deciding& c)
{
    const uint32_t failure = LaunchFailure(c);
    if (failure == 0)
        return true;
    c.Finish(failure);
    c.ForgetMain();
    c.d.exitCode = failure;
    return false;
}

// The service's live main process: paused, or its readiness is still to be
// found out. True with the decision made; otherwise `ready` says whether it
// is ready.
bool PausedOrAskReady(Deciding& c, velSvcDecision& out, bool& ready)
{
    if (c.Paused()) {
        out = c.Done(velSERVICE_PAUSED);
        return true;
    }
    const int known = c.Ready();
    if (known < 0) {
        out = Deciding::Need(false, true);
        return true;
    }
    ready = known == 1;
    return false;
}

// Starting. Returns true with the decision made, false when the service
// reads as stopped (the start failed).
bool DecideStarting(Deciding& c, velSvcDecision& out)
{
    if (!c.own) {
        if (StartStillPending(c)) {
            out = c.Done(velSERVICE_START_PENDING);
            return true;
        }
        return false;
    }
    bool ready = false;
    if (PausedOrAskReady(c, out, ready))
        return true;
    if (ready) {
        c.Finish(0);
        out = c.Done(velSERVICE_RUNNING);
        return true;
    }
    if (c.facts.nowMs < c.r.deadlineMs) {
        out = c.Done(velSERVICE_START_PENDING);
        return true;
    }
    // Past its deadline: the start ends killed, as a failure.
    c.d.kill = velSvcKill::StartTimeout;
    c.Finish(velERROR_SERVICE_REQUEST_TIMEOUT);
    c.ForgetMain();
    c.d.exitCode = velERROR_SERVICE_REQUEST_TIMEOUT;
    return false;
}

// A stop that waits for its server to become ready: asked for once it is,
// ended by force once the start's deadline is past.
bool DecideStopAwaitingReady(Deciding& c, velSvcDecision& out)
{
    const int ready = c.Paused() ? 0 : c.Ready();
    if (ready < 0) {
        out = Deciding::Need(false, true);
        return true;
    }
    if (ready) {
        c.d.askStop = true;
        c.r.stopPhase = velSvcRecord::Asked;
        c.r.deadlineMs = c.facts.nowMs + c.facts.stopTimeoutMs;
        c.Changed();
        out = c.Done(velSERVICE_STOP_PENDING);
        return true;
    }
    if (c.facts.nowMs < c.r.deadlineMs) {
        out = c.Done(velSERVICE_STOP_PENDING);
        return true;
    }
    c.d.kill = velSvcKill::NeverReady;
    return false;
}

// Stopping. Returns true with the decision made, false when the stop is over
// (the service reads as stopped).
bool DecideStopping(Deciding& c, velSvcDecision& out)
{
    velSvcRecord& r = c.r;
    if (r.stopPhase == velSvcRecord::WaitReady) {
        // A launch that may still bring its server up is waited for.
        if (!c.own && LaunchFailure(c) == 0) {
            out = c.Done(velSERVICE_STOP_PENDING);
            return true;
        }
        if (c.own && DecideStopAwaitingReady(c, out))
            return true;
    }
    if (c.own && r.stopPhase == velSvcRecord::Asking &&
        Gone(r.operatorPid, r.operatorStart, c.facts.operatorProcess)) {
        // The operator died before it could ask: the request is sent now.
        c.d.askStop = true;
        r.stopPhase = velSvcRecord::Asked;
        c.Changed();
    }
    if (c.own && c.d.kill == velSvcKill::None && c.facts.nowMs < r.deadlineMs) {
        out = c.Done(velSERVICE_STOP_PENDING);
        return true;
    }
    // The stop has ended, or its time is up and the server gets killed.
    // What the server leaves of its group ends with it.
    uint32_t code = 0;
    if (c.d.kill == velSvcKill::NeverReady)
        code = velERROR_SERVICE_START_HANG;
    else if (c.own) {
        c.d.kill = velSvcKill::StopTimeout;
        code = velERROR_SERVICE_REQUEST_TIMEOUT;
    }
    c.d.askStop = false;
    c.d.endLeftoverGroup = true;
    c.Finish(code);
    c.ForgetMain();
    return false;
}

// Nothing pending: running, paused, or a server on its way down.
bool DecideSteady(Deciding& c, velSvcDecision& out)
{
    if (!c.own)
        return false;
    bool ready = false;
    if (PausedOrAskReady(c, out, ready))
        return true;
    // Alive but not ready: a server on its way down.
    out = c.Done(ready ? velSERVICE_RUNNING : velSERVICE_STOP_PENDING);
    return true;
}

// Stopped. What the recorded group left behind is the service's own, as long
// as its number still belongs to it: a live process of that number with
// another start time took the number over, and so the group.
velSvcDecision DecideStopped(Deciding& c)
{
    velSvcRecord& r = c.r;
    if (r.groupId > 0) {
        const velSvcProcessFacts& leader = r.groupId == c.pid ? c.facts.process : c.facts.leader;
        if (!leader.alive || leader.startTime == r.groupStart) {
            c.d.leftoverGroup = r.groupId;
            c.d.leftoverGroupStart = r.groupStart;
        } else {
            r.groupId = 0;
            r.groupStart = 0;
            c.Changed();
        }
    }
    return c.Done(velSERVICE_STOPPED);
}

} // namespace

velSvcDecision velSvcDecide(const velSvcRecord& recordIn, const velSvcFacts& facts)
{
    Deciding c(facts);
    c.r = recordIn;
    const int disowned = ForgetOtherBoot(c, recordIn);
    bool needProgram = false;
    c.own = IdentifyMain(c, disowned, needProgram);
    if (needProgram)
        return Deciding::Need(true, false);
    AdoptMain(c);

    velSvcDecision out;
    bool decided = false;
    switch (c.r.pending) {
    case velSvcRecord::Starting:
        decided = DecideStarting(c, out);
        break;
    case velSvcRecord::Stopping:
        decided = DecideStopping(c, out);
        break;
    case velSvcRecord::None:
        decided = DecideSteady(c, out);
        break;
    }
    return decided ? out : DecideStopped(c);
}

bool velSvcIsLeftoverMember(int groupId, uint64_t groupStart, const velSvcProcessFacts& member)
{
    return groupId > 0 && member.alive && member.pgrp == groupId && member.startTime >= groupStart;
}
