// Entry of the qorkab program.
#include "kab/entry.h"

int main(int argc, char **argv) { return nlsui_main(argc, argv); }
