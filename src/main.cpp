// Process entry: the run mode's result is the process exit code.
int main() { return 0; }
