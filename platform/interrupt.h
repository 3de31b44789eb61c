// An interrupted run: on POSIX SIGINT, SIGTERM, SIGHUP, and SIGPIPE when
// the reader of standard output has gone; on Windows Ctrl+C, Ctrl+Break,
// the console closing, logoff and shutdown. The progress line is erased,
// a terminal's standard error (a console window's on Windows) is told in
// one line that the export is not complete and that the same command
// finishes it, and nothing more is written to standard output. The run
// then starts no request, pause or write, and puts on the disk, under
// their names, the files it had received whole, puts back the copies it
// had set aside for fresh ones that did not come, and flushes the folders
// it made (waited for a few seconds at most; a second interrupt ends at
// once). The process then ends as the interrupt would have ended it (by
// the signal; with STATUS_CONTROL_C_EXIT): no closing block, the files in
// flight left under their temporary names, or none, for the next run to
// clear. Nothing is written to a standard error that is not a terminal.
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

// Set at the first interrupt, after which the run puts its files on the
// disk before it ends: from then on a thread about to request, pause,
// print or write to standard output parks (below), so that none starts
// anything new and the run never reaches its end.
extern std::atomic<bool> interrupted;

// Set as the run's services go at its end, after the last files were put
// on the disk: an interrupt then has nothing left to put there.
extern std::atomic<bool> runended;

// Blocks the calling thread until the process ends.
[[noreturn]] void parkforever();
