/*
 * Passes the command line to tessel::run and exits with its result.
 */
#include "shell/app.h"

int main(int argc, char** argv) { return tessel::run(argc, argv); }
