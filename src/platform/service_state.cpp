#include "platform/service_state.h"

#include "platform/service_manager.h"

#include <sstream>

bool operator==(const velSvcRecord& a, const velSvcRecord& b)
{
    return a.bootId == b.bootId && a.mainPid == b.mainPid && a.mainStart == b.mainStart &&
           a.listening == b.listening && a.pending == b.pending && a.deadlineMs == b.deadlineMs &&
           a.launcherStart == b.launcherStart && a.launchedMs == b.launchedMs && a.groupId == b.groupId &&
           a.groupStart == b.groupStart;
}

std::string velSvcFormatRecord(const velSvcRecord& record)
{
    std::ostringstream out;
    out << "boot " << record.bootId << "\n";
    if (record.mainPid > 0)
        out << "main " << record.mainPid << " " << record.mainStart << " " << (record.listening ? 1 : 0)
            << "\n";
    if (record.groupId > 0)
        out << "group " << record.groupId << " " << record.groupStart << "\n";
    if (record.pending != velSvcRecord::None)
        out << "pending " << (record.pending == velSvcRecord::Starting ? "start" : "stop") << " "
            << record.deadlineMs << " " << record.launcherStart << " " << record.launchedMs << "\n";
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
            int listening = 0;
            fields >> record.mainPid >> record.mainStart >> listening;
            record.listening = listening == 1;
        } else if (key == "group") {
            fields >> record.groupId >> record.groupStart;
        } else if (key == "pending") {
            std::string what;
            fields >> what >> record.deadlineMs >> record.launcherStart >> record.launchedMs;
            record.pending = what == "start"  ? velSvcRecord::Starting
                             : what == "stop" ? velSvcRecord::Stopping
                                              : velSvcRecord::None;
        }
    }
    if (record.mainPid < 0)
        record.mainPid = 0;
    if (record.groupId < 0)
        record.groupId = 0;
    return record;
}

namespace {

bool HasContent(const velSvcRecord& record)
{
    return !record.bootId.empty() || record.mainPid > 0 || record.groupId > 0 ||
           record.pending != velSvcRecord::None;
}

void ClearPending(velSvcRecord& record)
{
    record.pending = velSvcRecord::None;
    record.deadlineMs = 0;
    record.launcherStart = 0;
    record.launchedMs = 0;
}

// The main process is gone (or is to be killed): forget it and its PID file.
// The group it led stays on record until Start or Stop has ended what is
// left of it.
void ForgetMain(velSvcRecord& record, velSvcDecision& decision)
{
    record.mainPid = 0;
    record.mainStart = 0;
    record.listening = false;
    decision.removePidFile = true;
    decision.pid = 0;
}

} // namespace

velSvcDecision velSvcDecide(const velSvcRecord& recordIn, const velSvcFacts& facts)
{
    velSvcDecision d;
    velSvcRecord r = recordIn;
    // A main process named by a record that cannot be trusted any more
    // still rules out a process of that number started at another time.
    int disowned = 0;
    if (r.bootId != facts.bootId) {
        // Written before the machine last booted (or by a version that did
        // not say): its deadlines and start times are of a clock that may
        // have restarted.
        d.writeRecord = HasContent(r);
        if (r.mainPid > 0 && r.mainStart != 0 && r.mainStart != facts.process.startTime)
            disowned = r.mainPid;
        r = velSvcRecord();
        r.bootId = facts.bootId;
    }

    int pid = facts.pidFilePid > 0 ? facts.pidFilePid : 0;
    // A PID file of an earlier boot, or naming the disowned process, names
    // nobody of the service's; it goes with the record that explained it.
    if (pid > 0 && (!facts.pidFileOfThisBoot || pid == disowned)) {
        d.removePidFile = true;
        pid = 0;
    }
    const velSvcProcessFacts& p = facts.process;

    // Whether `pid` is this service's live main process. The recorded start
    // time rules out a reused pid; without a record, a process started by a
    // pending forking launcher, or one running the service's own program, is
    // accepted.
    bool own = false;
    if (pid > 0 && p.alive) {
        if (r.mainPid == pid && r.mainStart != 0) {
            own = p.startTime == r.mainStart;
        } else if (r.pending == velSvcRecord::Starting && r.launcherStart != 0) {
            own = p.startTime >= r.launcherStart;
        } else {
            if (facts.runsProgram == velSvcFact::Unknown) {
                d.needRunsProgram = true;
                return d;
            }
            own = facts.runsProgram == velSvcFact::Yes;
        }
    }
    const bool paused = own && (p.state == 'T' || p.state == 't');

    if (own && (r.mainPid != pid || r.mainStart == 0)) {
        r.mainPid = pid;
        r.mainStart = p.startTime;
        r.listening = false;
        if (p.pgrp == pid) {
            r.groupId = pid;
            r.groupStart = p.startTime;
        }
        d.writeRecord = true;
    }
    d.pid = own ? pid : 0;

    // 1: listening, 0: not, -1: the fact is needed. A listener once seen is
    // remembered for this main process, so a running service costs no look
    // at the socket tables.
    auto listening = [&]() -> int {
        if (r.listening)
            return 1;
        if (facts.listening == velSvcFact::Unknown)
            return -1;
        if (facts.listening == velSvcFact::No)
            return 0;
        r.listening = true;
        d.writeRecord = true;
        return 1;
    };
    auto needListening = [&]() {
        velSvcDecision ask;
        ask.needListening = true;
        return ask;
    };
    auto done = [&](uint32_t state) {
        d.state = state;
        d.record = r;
        return d;
    };

    const int64_t now = facts.nowMs;
    switch (r.pending) {
    case velSvcRecord::Starting:
        if (own) {
            if (paused)
                return done(velSERVICE_PAUSED);
            const int holds = listening();
            if (holds < 0)
                return needListening();
            if (holds) {
                ClearPending(r);
                d.writeRecord = true;
                return done(velSERVICE_RUNNING);
            }
            if (now < r.deadlineMs)
                return done(velSERVICE_START_PENDING);
            // Past its deadline: the start ends killed, as a failure.
            d.killMain = true;
            ClearPending(r);
            ForgetMain(r, d);
            d.writeRecord = true;
            d.exitCode = velERROR_SERVICE_REQUEST_TIMEOUT;
            break;
        }
        {
            uint32_t failure = 0;
            if (now >= r.deadlineMs)
                failure = velERROR_SERVICE_REQUEST_TIMEOUT;
            else if (!facts.forking && r.mainPid > 0)
                failure = velERROR_PROCESS_ABORTED; // the server was spawned and is gone
            else if (facts.forking && r.launchedMs > 0 &&
                     (now - r.launchedMs > velSVC_FORKING_PID_GRACE_MS || (pid > 0 && !p.alive)))
                failure = velERROR_PROCESS_ABORTED;
            if (failure == 0)
                return done(velSERVICE_START_PENDING);
            ClearPending(r);
            ForgetMain(r, d);
            d.writeRecord = true;
            d.exitCode = failure;
        }
        break;
    case velSvcRecord::Stopping:
        if (own && now < r.deadlineMs)
            return done(velSERVICE_STOP_PENDING);
        // The stop has ended, or its time is up and the server gets killed.
        // What the server leaves of its group ends with it.
        d.killMain = own;
        d.endLeftoverGroup = true;
        ClearPending(r);
        ForgetMain(r, d);
        d.writeRecord = true;
        break;
    case velSvcRecord::None:
        if (own) {
            if (paused)
                return done(velSERVICE_PAUSED);
            const int holds = listening();
            if (holds < 0)
                return needListening();
            // Alive without a listener: a server on its way down.
            return done(holds ? velSERVICE_RUNNING : velSERVICE_STOP_PENDING);
        }
        break;
    }

    // Stopped. What the recorded group left behind is the service's own, as
    // long as its number still belongs to it: a live process of that number
    // with another start time took the number over, and so the group.
    if (r.groupId > 0) {
        const velSvcProcessFacts& leader = r.groupId == pid ? p : facts.leader;
        if (!leader.alive || leader.startTime == r.groupStart) {
            d.leftoverGroup = r.groupId;
            d.leftoverGroupStart = r.groupStart;
        } else {
            r.groupId = 0;
            r.groupStart = 0;
            d.writeRecord = true;
        }
    }
    return done(velSERVICE_STOPPED);
}

bool velSvcIsLeftoverMember(int groupId, uint64_t groupStart, const velSvcProcessFacts& member)
{
    return groupId > 0 && member.alive && member.pgrp == groupId && member.startTime >= groupStart;
}
