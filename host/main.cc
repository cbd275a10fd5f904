/*
 * Hands the process to nvxcheck_main, whose result becomes the exit status.
 */
#include "host/entry.h"

int main(int argc, char** argv) { return nvxcheck_main(argc, argv); }
