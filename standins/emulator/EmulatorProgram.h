#pragma once
// The stand-in SDK's emulator: runs an AVD as a virtual phone in this
// process, with the real emulator's command line, console, files and log.
//
//   emulator -avd <name> [-qt-hide-window] [-no-window] [-gpu <mode>]
//            [-grpc-use-token] [-port <console port>]
//            [other options, taken and ignored] | -list-avds
//
// The AVD is found in $ANDROID_AVD_HOME, else $ANDROID_USER_HOME/avd, else
// ~/.android/avd; its system image under $ANDROID_SDK_ROOT, $ANDROID_HOME or
// the folder above the program's. The console listens on an even port P
// (5554 to 5584, or one the system picks with TOLVANE_EMULATOR_PORTS=system), the
// phone's adb transport on P + 1, registered with the adb server that
// ANDROID_ADB_SERVER_PORT / ADB_SERVER_SOCKET name. While it runs, it keeps
// "pid_<pid>.ini" in the discovery folder and "hardware-qemu.ini" with its
// lock in the AVD folder, and removes them as it ends (console "kill",
// SIGTERM, SIGINT). Its gRPC controller service asks for the token of the
// discovery file with -grpc-use-token, else for JWTs signed by keys placed in
// its keys folder. The AVD's config.ini may also say, for tests:
//   tolvane.boot.seconds   the boot's length (default 1), or "never"
//   tolvane.boot.failure   an error the boot ends with (exit status 1)
//   tolvane.adb            "unregistered": never tells adb of itself
//   tolvane.exit.seconds   how long the process outlives its console and
//                          adb transport as it ends (default 0), as qemu
//                          takes a while to end after its serial is gone
namespace tolvane::emulator {

// Runs the emulator to its end; the process's exit status.
int runEmulator(int argc, char** argv);

}  // namespace tolvane::emulator
