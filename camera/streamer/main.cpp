/*
 * Hands the command line to streamer_main and returns its result.
 */
#include "streamer.h"

int main(int argc, char** argv) { return streamer_main(argc, argv); }
