// converter/driver.h
// The run of the program: the command line, the index of the input, the three files, the
// actions the grammar may call, the header line and the record loop, and the teardown.
#pragma once
#include <string>
#include <vector>

// Runs the conversion as `pedirows gedcom.ged Control#`; the exit status (0 after a completed
// run, 255 after the usage text). Fatal errors end the process from inside.
int driver_run(int argc, char** argv);

// The conversion of `inputPath` with the control number `control` (both already cut to their
// lengths), with whatever error handler is installed: 0 after a completed run, 255 when a file
// could not be opened or the run's pool could not be made and the handler returned.
int driver_convert(const char* inputPath, const char* control);

// The places the grammar file is looked for, in order: "pedirows.grm" in the current directory,
// then beside the executable and in ../share/pedirows/ from it (when its directory is known).
std::vector<std::string> driver_grammar_places();
// The grammar file to open: "pedirows.grm" in the current directory, else the copy installed
// with the program (beside the executable, or in ../share/pedirows/ from it), else the bare
// name again so that its failed opening is reported.
const char* driver_grammar_path();
