// What the service manager remembers about a service between calls, and the
// decision at the heart of its status query: from that record, the facts of
// the process table and the clock, which state the service is in and what is
// to be done about it. The decision is a pure function: it reads nothing and
// changes nothing, so every case of it can be tried without processes.
//
// Every function may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The record kept beside a service's PID file ("<name>.state").
struct velSvcRecord {
    // The kernel's boot id when the record was written. Deadlines and start
    // times count from that boot: a record of another boot tells nothing.
    std::string bootId;
    int mainPid = 0;
    uint64_t mainStart = 0; // with the pid it names one process for good
    bool ready = false;     // this main process was seen ready for its clients

    enum Pending { None, Starting, Stopping } pending = None;
    // Where a pending stop stands: it waits for a server still starting to
    // become ready (a request sent earlier may be lost on it), it is being
    // asked for (the operator runs the definition's stop command), or it was
    // asked for and the server is on its way down.
    enum StopPhase { Asked, WaitReady, Asking } stopPhase = Asked;
    int64_t deadlineMs = 0;     // steady clock of the recorded boot
    int launcherPid = 0;        // forking: the start command's process
    uint64_t launcherStart = 0; // forking: a main process started before this is not ours
    int64_t launchedMs = 0;     // forking: when the launcher ended well, 0 before
    // Who carries out the pending start or stop (velora-svc, the panel): a
    // part of it that only that process does is taken over once it is gone.
    int operatorPid = 0;
    uint64_t operatorStart = 0;

    // The process group a main process of this service led, kept after the
    // main process is gone: what is left of it is the service's own.
    int groupId = 0;
    uint64_t groupStart = 0; // start time of the group's leader

    // Every start and stop gets the next number; how the last few ended is
    // kept for whoever waits for them (0: as asked; else an error number).
    uint32_t op = 0;
    struct Outcome {
        uint32_t op = 0;
        uint32_t code = 0;
    };
    std::vector<Outcome> outcomes; // oldest first, at most OUTCOMES_KEPT
    static constexpr size_t OUTCOMES_KEPT = 4;
};

bool operator==(const velSvcRecord& a, const velSvcRecord& b);
inline bool operator!=(const velSvcRecord& a, const velSvcRecord& b)
{
    return !(a == b);
}

std::string velSvcFormatRecord(const velSvcRecord& record);
// Unknown lines and fields are ignored; a text without a "boot" line gives a
// record with an empty boot id, which is never the current boot's.
velSvcRecord velSvcParseRecord(const std::string& text);
// How operation `op` ended, if the record still knows: false while it has
// not ended or was forgotten.
bool velSvcOutcomeOf(const velSvcRecord& record, uint32_t op, uint32_t& code);
// Notes how the pending operation (record.op) ended.
void velSvcNoteOutcome(velSvcRecord& record, uint32_t code);
// Notes that, and forgets the operation: nothing is pending any more.
void velSvcEndPending(velSvcRecord& record, uint32_t code);

enum class velSvcFact { Unknown, Yes, No };

// What the process table says about one pid.
struct velSvcProcessFacts {
    bool alive = false; // exists and is not a zombie
    char state = 0;     // 'T' or 't': stopped by a signal
    uint64_t startTime = 0;
    int pgrp = 0;
};

struct velSvcFacts {
    std::string bootId; // of the running kernel
    bool forking = false;
    int64_t nowMs = 0;         // steady clock
    int64_t stopTimeoutMs = 0; // of the definition, for a stop asked for now
    int pidFilePid = 0;
    bool pidFileOfThisBoot = true;      // false: written before the machine last booted
    velSvcProcessFacts process;         // of pidFilePid
    velSvcProcessFacts leader;          // of the recorded group's id
    velSvcProcessFacts operatorProcess; // of the recorded operator
    velSvcProcessFacts launcher;        // of the recorded launcher
    // Gathered only when a decision asks for them (both cost a look at /proc,
    // the second perhaps a connection):
    velSvcFact runsProgram = velSvcFact::Unknown; // pidFilePid runs the service's program
    velSvcFact ready = velSvcFact::Unknown;       // pidFilePid is ready for clients (see service_ready.h)
};

// Why a decision kills the main process; what the manager's log says.
enum class velSvcKill { None, StartTimeout, NeverReady, StopTimeout };

struct velSvcDecision {
    // Set when the answer depends on a fact still Unknown: gather it and
    // decide again. Nothing else in the decision is meaningful then.
    bool needRunsProgram = false;
    bool needReady = false;

    uint32_t state = 0;    // velSERVICE_* of service_manager.h
    uint32_t exitCode = 0; // why a start failed, when this decision ends it
    int pid = 0;           // the main process, 0 when there is none

    // Kill the main process (and its group if it leads one) first; the state
    // above holds once it is gone.
    velSvcKill kill = velSvcKill::None;
    // Ask the main process to stop now (the pending stop's request).
    bool askStop = false;
    bool removePidFile = false;
    // A group of the service's whose leader is gone (or no longer named by
    // the PID file): Start and Stop end its members. 0 when there is none.
    int leftoverGroup = 0;
    uint64_t leftoverGroupStart = 0;
    // A stop has just ended: the leftover group is to be ended now, as part
    // of it, and forgotten.
    bool endLeftoverGroup = false;

    velSvcRecord record; // the record as it is to be kept
    bool writeRecord = false;
};

// The state of a service from its record and the facts; see
// service_manager.h for what each state means.
velSvcDecision velSvcDecide(const velSvcRecord& record, const velSvcFacts& facts);

// Whether a process with these facts is a member of the leftover group
// `groupId` whose leader started at `groupStart`. Everything the leader
// started is younger than it; the caller has already ruled out a reused
// group number through the leader's own start time (velSvcDecide).
bool velSvcIsLeftoverMember(int groupId, uint64_t groupStart, const velSvcProcessFacts& member);

// After a forking launcher ended well, its daemon gets this long to name a
// live main process in the PID file before the start counts as failed.
constexpr int64_t velSVC_FORKING_PID_GRACE_MS = 5000;
