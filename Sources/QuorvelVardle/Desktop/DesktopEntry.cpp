// The desktop program's entry, loaded by the executable only when no headless
// mode was asked for, so that the headless reports never load Qt.

extern "C" __attribute__((visibility("default"))) int quorvelVardleDesktopMain(int argc, char** argv);

extern "C" int quorvelVardleDesktopMain(int argc, char** argv) {
    (void)argc;
    (void)argv;
    return 0;
}
