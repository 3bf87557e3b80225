// Absolute scratch folders for tests, so that no test writes into the folder it is run from.
#pragma once
#include <string>

// An absolute path "<per-process scratch folder>/<name>" (the name is not created). The
// per-process folder is made on first use under $TMPDIR (else /tmp) and removed at exit.
std::string TestScratch_Path(const std::string &name);
