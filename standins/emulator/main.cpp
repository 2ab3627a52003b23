// The stand-in SDK's "emulator" program.
#include "EmulatorProgram.h"

int main(int argc, char** argv) { return tolvane::emulator::runEmulator(argc, argv); }
