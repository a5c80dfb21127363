// The platform's self-check: builds a fresh default machine in a temporary folder, looks at it
// through the Win32 calls the archiver uses, and prints what it found.
#pragma once

// Answers the process exit code: 0 when every check passed.
int RunSelfCheck(bool keepMachine);
