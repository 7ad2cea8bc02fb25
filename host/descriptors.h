// The descriptors the caller left open when the command started.
//
// Before the host opens any file the command records which descriptors its caller
// left open. A path naming a descriptor of the process (/dev/fd/N, /proc/self/fd/N,
// /dev/stdout, or a link to one of them) then means the caller's N when N was open
// at the start, and nothing otherwise: a file the run itself opened later under that
// number is never taken for it. The caller's descriptors stay where they are, closed
// on exec. Standard input, output and error closed at the start are each held by
// /dev/null, opened so that it can be neither read (input) nor written (output,
// error): no file of the run ever takes their numbers, and whatever is written to
// them fails as it would on the closed descriptor.
#pragma once

#include <string>

namespace host {

// Takes the record; call first thing in main, before any file is opened.
void take_inherited_descriptors();

// The number N of the descriptor that path names (/dev/fd/N, /proc/self/fd/N,
// /proc/PID/fd/N, /dev/stdout, or a symbolic link to one of them); -1 when it names
// none.
int descriptor_named(const std::string& path);

// Whether descriptor n was open when the run started (without the record: whether it
// is open now).
bool inherited_descriptor(int n);

// Why path cannot be written: it names a descriptor that was not open when the run
// started; empty otherwise.
std::string descriptor_problem(const std::string& path);

}  // namespace host
