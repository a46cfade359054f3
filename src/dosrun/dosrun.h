// Running one MS-DOS program inside DOSBox, the way the host layer sees it.
//
// The runner `dosrun` (installed among the adapters) is started by the
// program starter as
//
//   dosrun CURRENT-DIRECTORY PROGRAM [WORD...]
//
// CURRENT-DIRECTORY is the DOS current drive and directory ("C:\SRC\OUT"),
// PROGRAM the host path of the MS-DOS program, and the WORDs its arguments
// as DOS words, unchanged; VENTIS_DRIVES holds every drive's absolute root.
//
// Every drive of the map is mounted in DOSBox under its own letter on the
// same host directory, so a DOS path names the same file inside and out.
// The program is not started by DOSBox's shell: a small launcher of ours
// (launcher.h) starts it with the words as its command tail and records
// its return code. So no word ever passes through a DOSBox command or
// batch line; DOSBox's shell only sees fixed text (the mounts of private
// link names and the launcher's path). The program's ERRORLEVEL is the
// runner's exit code; what it wrote through DOS reaches our standard
// output, converted like every console text. Words naming entries through
// names DOSBox would give otherwise are refused (dosbox_words.h).
//
// What DOSBox does its own way: files a program creates get the host names
// DOSBox gives them (the DOS name as the program wrote it, so upper case,
// and Shift-JIS bytes as they are); DOSBox follows host symbolic links
// inside a mounted drive; only what the program writes through DOS
// (handles 1 and 2, functions 02h and 09h) is captured, not what it puts
// on the screen through the BIOS or video memory; there is no keyboard,
// and the time limit (VENTIS_DOSRUN_TIMEOUT, counted from DOSBox's start)
// ends a program that waits for one. Ctrl-C does not reach the program:
// it runs to its end or to the time limit, as the current action of a run
// does. The runner's exit code 255 also stands for its own failures, each
// with a line.
#ifndef KOLDAR_DOSRUN_DOSRUN_H_
#define KOLDAR_DOSRUN_DOSRUN_H_

#include <string>
#include <vector>

namespace koldar::dosrun {

// The exit code of the runner when it could not run the program to its
// end (refused words, time limit, DOSBox failing); always with a line.
constexpr int RUNNER_FAILED = 255;
constexpr int DEFAULT_TIMEOUT_SECONDS = 120;
constexpr int TIMEOUT_SECONDS_MAX = 86400;

// VENTIS_DOSRUN_TIMEOUT: whole seconds 1..TIMEOUT_SECONDS_MAX; unset or
// empty gives the default. False with *why on anything else.
bool parse_timeout(const char* text, int* seconds, std::string* why);

// The whole run: arguments as main gets them after the program name.
// Returns the exit code; every failure has written its line.
int run(const std::vector<std::string>& arguments);

}  // namespace koldar::dosrun

#endif  // KOLDAR_DOSRUN_DOSRUN_H_
