// tolvane-cli: drives the running Tolvane app from the command line.
int main() { return 0; }
