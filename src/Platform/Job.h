// Background work of the runner's areas (image decoding, zip building and extraction, bundle reads)
// through the job manager (JobManager.h): a job is a routine and its data; it runs once on some
// worker. Jobs must not raise script errors; an exception that escapes a routine is caught by the
// worker and reported on the debug console, never ending the process.
#pragma once
#include <cstdint>

using JobRoutine = void (*)(void* data);

// Queues the job; returns its number (0 and up), or -1 when the manager does not accept jobs
// (refused for a test, or an unknown task token). Workers stopped by Job_Shutdown start again.
// Task tokens group jobs: a job given a task token holds a reference to it until it has run, and a
// job given a token to follow waits until that token has no reference left (its creator released
// it and every job of it has run). -1 for either means none; an unknown token is refused.
int64_t Job_Submit(JobRoutine routine, void* data, int64_t taskToken = -1, int64_t follow = -1);
// A new task token holding one reference (its creator's).
int64_t Job_CreateTaskToken();
// Drops the creator's reference; misuse (a token without references) is logged.
void Job_ReleaseTaskToken(int64_t token);
// Waits until every job submitted so far, and every job those submit, has finished (on the main
// thread it runs the main-thread jobs meanwhile); jobs waiting for a token still held stay queued.
void Job_WaitIdle();
// Waits for the jobs, then stops the workers. A later Job_Submit starts them again.
void Job_Shutdown();
// Tests: whether Job_Submit accepts jobs (true by default).
void Job_SetAccepting(bool accepting);
// Tests: a runner that takes every job Job_Submit accepts without task tokens in place of the
// workers (it answers the job's number, or -1 to refuse it), so a test decides when jobs run.
// Null: the workers again.
using JobRunnerHook = int64_t (*)(JobRoutine routine, void* data);
void Job_SetRunnerHook(JobRunnerHook hook);
