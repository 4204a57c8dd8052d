// Process entry: hands the command line to the machine's start-up.
#include "loader/start.h"

int main(int argc, char** argv) { return korvin_main(argc, argv); }
