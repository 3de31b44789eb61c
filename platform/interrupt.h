// An interrupted run: on POSIX SIGINT, SIGTERM and SIGHUP, on Windows
// Ctrl+C, Ctrl+Break and the console closing. The progress line is erased,
// a terminal's standard error (a console window's on Windows) is told in
// one line that the export is not complete and that the same command
// finishes it, and the process then ends as the interrupt would have ended
// it: no closing block, the files in flight left under their temporary
// names for the next run to clear. Nothing is written to a standard error
// that is not a terminal, and nothing to standard output: the transcript
// stops at its last write, made before every request and pause.
#pragma once

#include <atomic>

// Called once, at the start of a run. An interrupt that was ignored when
// the run began (nohup, a background job) stays ignored.
void watchinterrupts();

// What stands on the terminal's current line, for the handler, which may
// read it at any instant: the width of the progress line drawn on standard
// error (0 when none is), or `transcriptinflight` while the transcript is
// being written to standard output, which may leave that line unfinished.
// Kept by the held console (platform/terminal.cpp).
inline constexpr int transcriptinflight = -1;
extern std::atomic<int> shownline;
