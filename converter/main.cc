/*
 * Passes the command line to driver_run and returns its result as exit status.
 */
#include "converter/driver.h"

int main(int argc, char** argv) { return driver_run(argc, argv); }
